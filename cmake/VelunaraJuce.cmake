# Finds the installed JUCE and loads it, through a patched copy of its modules with the
# project's fixes for that framework version: cmake/patches/VERSION/ holds them, and
# cmake/patches/README.md lists each fix, its framework file and the test that shows it.
# A version with no folder there stops the configure: it would build without the fixes.
#
# The copy lives in the build folder (never in the repository) and the installed package is
# never touched. The patches apply in name order, every one exactly (no fuzz); one that does
# not is a configure error naming it and its hunk, unless it reverses exactly, which proves
# the installed framework has the fix already.

# The installed package's config folder, found the way find_package looks for it, but
# without loading it: loading defines the module targets, which can be defined only once.
if(NOT VELUNARA_JUCE_INSTALLED_CONFIG_DIR)
    set(velunara_juce_globs)
    foreach(prefix IN LISTS CMAKE_PREFIX_PATH CMAKE_SYSTEM_PREFIX_PATH)
        list(APPEND velunara_juce_globs
            "${prefix}/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/JUCE-*/JUCEConfig.cmake"
            "${prefix}/lib/cmake/JUCE-*/JUCEConfig.cmake"
            "${prefix}/share/cmake/JUCE-*/JUCEConfig.cmake")
    endforeach()
    file(GLOB velunara_juce_configs ${velunara_juce_globs})
    if(NOT velunara_juce_configs)
        message(FATAL_ERROR "JUCE not found: install Debian's juce-modules-source (scripts/setup.sh)")
    endif()
    list(GET velunara_juce_configs 0 velunara_juce_config)
    get_filename_component(velunara_juce_config_dir "${velunara_juce_config}" DIRECTORY)
    set(VELUNARA_JUCE_INSTALLED_CONFIG_DIR "${velunara_juce_config_dir}" CACHE INTERNAL "The installed JUCE's CMake config folder")
endif()

# The installed version, and the project's fixes for it.
file(STRINGS "${VELUNARA_JUCE_INSTALLED_CONFIG_DIR}/JUCEConfigVersion.cmake" velunara_juce_version_line
     REGEX "^set\\(PACKAGE_VERSION \"[^\"]+\"\\)")
if(NOT velunara_juce_version_line MATCHES "\"([^\"]+)\"")
    message(FATAL_ERROR "${VELUNARA_JUCE_INSTALLED_CONFIG_DIR}/JUCEConfigVersion.cmake names no version")
endif()
set(VELUNARA_JUCE_VERSION "${CMAKE_MATCH_1}")
file(GLOB velunara_juce_known LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_LIST_DIR}/patches" "${CMAKE_CURRENT_LIST_DIR}/patches/*")
list(FILTER velunara_juce_known INCLUDE REGEX "^[0-9]+\\.[0-9]+\\.[0-9]+$")
if(NOT IS_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}/patches/${VELUNARA_JUCE_VERSION}")
    string(REPLACE ";" ", " velunara_juce_known "${velunara_juce_known}")
    message(FATAL_ERROR "JUCE ${VELUNARA_JUCE_VERSION} is installed (${VELUNARA_JUCE_INSTALLED_CONFIG_DIR}), but the project "
                        "has fixes only for JUCE ${velunara_juce_known} (cmake/patches): built without them, the plug-ins "
                        "would carry faults the project has mended. Install one of those versions, or bring the fixes "
                        "to ${VELUNARA_JUCE_VERSION} in cmake/patches/${VELUNARA_JUCE_VERSION}/.")
endif()
file(GLOB velunara_juce_patches CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/patches/${VELUNARA_JUCE_VERSION}/*.patch")
list(SORT velunara_juce_patches)
# An edited, added or removed patch configures again, and so patches the copy again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${velunara_juce_patches})
message(STATUS "JUCE ${VELUNARA_JUCE_VERSION}: the fixes in cmake/patches/${VELUNARA_JUCE_VERSION}")

# The framework's open-source terms, which a build that links it carries (SPDX): GPLv3 up to
# JUCE 7, AGPLv3 from JUCE 8. Velunara's own code stays GPL-3.0-or-later either way.
if(VELUNARA_JUCE_VERSION VERSION_LESS 8)
    set(VELUNARA_JUCE_LICENSE GPL-3.0-only CACHE INTERNAL "The linked framework's open-source licence")
else()
    set(VELUNARA_JUCE_LICENSE AGPL-3.0-only CACHE INTERNAL "The linked framework's open-source licence")
endif()

file(READ "${VELUNARA_JUCE_INSTALLED_CONFIG_DIR}/JUCEConfig.cmake" velunara_juce_config_text)
if(NOT velunara_juce_config_text MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
    message(FATAL_ERROR "${VELUNARA_JUCE_INSTALLED_CONFIG_DIR}/JUCEConfig.cmake names no JUCE_MODULES_DIR")
endif()
set(velunara_juce_installed_modules "${CMAKE_MATCH_1}")

find_program(VELUNARA_PATCH_PROGRAM patch)

# The fixes that apply to the installed modules, tried without writing anything, and what
# the copy depends on: the patches and the installed files they change.
# The installed framework as a whole: the Debian package's version where the package owns
# the modules, or else a hash of every file in them.
execute_process(COMMAND dpkg-query -S "${velunara_juce_installed_modules}"
                OUTPUT_VARIABLE velunara_juce_owner RESULT_VARIABLE velunara_juce_owner_result ERROR_QUIET)
set(velunara_juce_identity "")
if(velunara_juce_owner_result EQUAL 0 AND velunara_juce_owner MATCHES "^([^:, ]+)")
    set(velunara_juce_package "${CMAKE_MATCH_1}")
    execute_process(COMMAND dpkg-query -W "-f=\${Version}" "${velunara_juce_package}"
                    OUTPUT_VARIABLE velunara_juce_identity ERROR_QUIET)
    set(velunara_juce_identity "${velunara_juce_package} ${velunara_juce_identity}")
endif()
if(velunara_juce_identity STREQUAL "" OR velunara_juce_identity MATCHES " $")
    file(GLOB_RECURSE velunara_juce_files LIST_DIRECTORIES false "${velunara_juce_installed_modules}/*")
    list(SORT velunara_juce_files)
    set(velunara_juce_hashes "")
    foreach(velunara_juce_file IN LISTS velunara_juce_files)
        file(MD5 "${velunara_juce_file}" velunara_juce_md5)
        string(APPEND velunara_juce_hashes "${velunara_juce_file}:${velunara_juce_md5}\n")
    endforeach()
    string(MD5 velunara_juce_identity "${velunara_juce_hashes}")
endif()

# The patches apply in name order, each to the modules as the patches before it left them
# (two may change one file). They are tried on a scratch copy of just the files they change.
set(velunara_juce_applying)
set(velunara_juce_stamp "${velunara_juce_installed_modules} (${velunara_juce_identity})")
set(velunara_juce_trial "${CMAKE_BINARY_DIR}/juce-patch-trial")
file(REMOVE_RECURSE "${velunara_juce_trial}")
foreach(velunara_juce_patch IN LISTS velunara_juce_patches)
    file(STRINGS "${velunara_juce_patch}" velunara_juce_targets REGEX "^\\+\\+\\+ b/")
    foreach(velunara_juce_target IN LISTS velunara_juce_targets)
        string(REGEX REPLACE "^\\+\\+\\+ b/([^\t]+).*$" "\\1" velunara_juce_target "${velunara_juce_target}")
        if(EXISTS "${velunara_juce_installed_modules}/${velunara_juce_target}"
           AND NOT EXISTS "${velunara_juce_trial}/${velunara_juce_target}")
            get_filename_component(velunara_juce_target_dir "${velunara_juce_trial}/${velunara_juce_target}" DIRECTORY)
            file(COPY "${velunara_juce_installed_modules}/${velunara_juce_target}" DESTINATION "${velunara_juce_target_dir}")
        endif()
    endforeach()
endforeach()

foreach(velunara_juce_patch IN LISTS velunara_juce_patches)
    if(NOT VELUNARA_PATCH_PROGRAM)
        message(FATAL_ERROR "JUCE: 'patch' is needed to apply ${velunara_juce_patch} (scripts/setup.sh installs it)")
    endif()
    get_filename_component(velunara_juce_patch_name "${velunara_juce_patch}" NAME)
    execute_process(
        COMMAND "${VELUNARA_PATCH_PROGRAM}" --dry-run --batch --forward --fuzz=0 -p1 -i "${velunara_juce_patch}"
        WORKING_DIRECTORY "${velunara_juce_trial}"
        RESULT_VARIABLE velunara_juce_dry_run
        OUTPUT_VARIABLE velunara_juce_dry_run_output
        ERROR_VARIABLE velunara_juce_dry_run_output)
    if(velunara_juce_dry_run EQUAL 0)
        execute_process(
            COMMAND "${VELUNARA_PATCH_PROGRAM}" --batch --forward --fuzz=0 --silent -p1 -i "${velunara_juce_patch}"
            WORKING_DIRECTORY "${velunara_juce_trial}"
            OUTPUT_QUIET ERROR_QUIET)
        list(APPEND velunara_juce_applying "${velunara_juce_patch}")
        file(MD5 "${velunara_juce_patch}" velunara_juce_md5)
        string(APPEND velunara_juce_stamp " ${velunara_juce_patch_name}:${velunara_juce_md5}")
        continue()
    endif()
    execute_process(
        COMMAND "${VELUNARA_PATCH_PROGRAM}" --dry-run --batch --reverse --fuzz=0 --silent -p1 -i "${velunara_juce_patch}"
        WORKING_DIRECTORY "${velunara_juce_trial}"
        RESULT_VARIABLE velunara_juce_reverse_run
        OUTPUT_QUIET ERROR_QUIET)
    if(velunara_juce_reverse_run EQUAL 0)
        message(STATUS "JUCE: the installed modules have ${velunara_juce_patch_name} already")
    else()
        message(FATAL_ERROR "JUCE: ${velunara_juce_patch} does not apply to ${velunara_juce_installed_modules} "
                            "(${velunara_juce_identity}), and the framework does not have it already: "
                            "the code it changes is different there.\n${velunara_juce_dry_run_output}")
    endif()
endforeach()
file(REMOVE_RECURSE "${velunara_juce_trial}")

if(NOT velunara_juce_applying)
    message(STATUS "JUCE: the installed modules (${velunara_juce_installed_modules}), no patch needed")
    set(JUCE_DIR "${VELUNARA_JUCE_INSTALLED_CONFIG_DIR}" CACHE PATH "The JUCE config this build loads" FORCE)
    find_package(JUCE ${VELUNARA_JUCE_VERSION} CONFIG REQUIRED PATHS "${VELUNARA_JUCE_INSTALLED_CONFIG_DIR}" NO_DEFAULT_PATH)
else()
    set(velunara_juce_root "${CMAKE_BINARY_DIR}/juce")
    set(velunara_juce_modules "${velunara_juce_root}/modules")

    # Copied and patched once; again only when the installed package or the patch changes,
    # so a reconfigure does not touch the copy and recompile the framework.
    set(velunara_juce_stamp_file "${velunara_juce_root}/patched.stamp")
    set(velunara_juce_current_stamp "")
    if(EXISTS "${velunara_juce_stamp_file}")
        file(READ "${velunara_juce_stamp_file}" velunara_juce_current_stamp)
    endif()

    if(NOT velunara_juce_current_stamp STREQUAL velunara_juce_stamp OR NOT EXISTS "${velunara_juce_modules}")
        message(STATUS "JUCE: copying ${velunara_juce_installed_modules} to ${velunara_juce_modules} to patch it")
        file(REMOVE_RECURSE "${velunara_juce_modules}" "${velunara_juce_root}/modules.new" "${velunara_juce_stamp_file}")
        file(MAKE_DIRECTORY "${velunara_juce_root}/modules.new")
        file(COPY "${velunara_juce_installed_modules}/" DESTINATION "${velunara_juce_root}/modules.new")
        foreach(velunara_juce_patch IN LISTS velunara_juce_applying)
            execute_process(
                COMMAND "${VELUNARA_PATCH_PROGRAM}" --batch --forward --fuzz=0 -p1 -i "${velunara_juce_patch}"
                WORKING_DIRECTORY "${velunara_juce_root}/modules.new"
                RESULT_VARIABLE velunara_juce_patch_result
                OUTPUT_VARIABLE velunara_juce_patch_output
                ERROR_VARIABLE velunara_juce_patch_output)
            if(NOT velunara_juce_patch_result EQUAL 0)
                message(FATAL_ERROR "JUCE: ${velunara_juce_patch} does not apply:\n${velunara_juce_patch_output}")
            endif()
        endforeach()
        file(RENAME "${velunara_juce_root}/modules.new" "${velunara_juce_modules}")
        file(WRITE "${velunara_juce_stamp_file}" "${velunara_juce_stamp}")
    else()
        message(STATUS "JUCE: the patched copy of the modules in ${velunara_juce_modules}")
    endif()

    # The installed config, pointed at the copy; everything else it loads stays where it is.
    string(REPLACE "\${CMAKE_CURRENT_LIST_DIR}" "${VELUNARA_JUCE_INSTALLED_CONFIG_DIR}"
           velunara_juce_config_text "${velunara_juce_config_text}")
    string(REPLACE "${velunara_juce_installed_modules}" "${velunara_juce_modules}"
           velunara_juce_config_text "${velunara_juce_config_text}")
    set(velunara_juce_old_config "")
    if(EXISTS "${velunara_juce_root}/cmake/JUCEConfig.cmake")
        file(READ "${velunara_juce_root}/cmake/JUCEConfig.cmake" velunara_juce_old_config)
    endif()
    if(NOT velunara_juce_old_config STREQUAL velunara_juce_config_text)
        file(WRITE "${velunara_juce_root}/cmake/JUCEConfig.cmake" "${velunara_juce_config_text}")
    endif()
    file(COPY "${VELUNARA_JUCE_INSTALLED_CONFIG_DIR}/JUCEConfigVersion.cmake" DESTINATION "${velunara_juce_root}/cmake")

    # A build folder configured before keeps the installed config in JUCE_DIR, which
    # find_package would prefer to the copy.
    set(JUCE_DIR "${velunara_juce_root}/cmake" CACHE PATH "The JUCE config this build loads" FORCE)
    find_package(JUCE ${VELUNARA_JUCE_VERSION} CONFIG REQUIRED PATHS "${velunara_juce_root}/cmake" NO_DEFAULT_PATH)
endif()

# The framework's headers are system headers to every target that includes them: its own
# warnings are not ours to see or fix, and our warning set stays strict for our code.
get_property(velunara_juce_module_names GLOBAL PROPERTY _juce_module_names)
foreach(target IN LISTS velunara_juce_module_names ITEMS juce_vst3_headers juce_lilv_headers juce_ara_headers)
    if(TARGET ${target})
        get_target_property(velunara_juce_dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
        if(velunara_juce_dirs)
            set_property(TARGET ${target} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${velunara_juce_dirs})
        endif()
    endif()
endforeach()
