# The engine's worst blocks of 64 frames. benchmarks/scripts/compare-engines.sh copies this file,
# WorstBlock.cpp and EveryLayerOn.h into another revision's tree to time its engine the same way.
add_executable(engine_worst_block ${CMAKE_CURRENT_LIST_DIR}/WorstBlock.cpp)
velunara_warnings(engine_worst_block)
target_link_libraries(engine_worst_block PRIVATE velunara_engine)
