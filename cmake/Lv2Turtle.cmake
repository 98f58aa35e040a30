# Completes the Turtle the framework's LV2 helper writes into the bundle (run after it, at
# build time): cmake -DBUNDLE=path/Velunara.lv2 -DHOMEPAGE=url -DMAKER_HOMEPAGE=url
# -DLICENSES=SPDX-ID[,SPDX-ID...] -DPARAMETERS_TOOL=path/velunara-parameters -P Lv2Turtle.cmake
#
# The framework declares every effect a bare lv2:Plugin and writes the maker's empty web
# address and e-mail as "<>", which hosts resolve to the bundle's own file URI. Here the
# plug-in becomes an lv2:ReverbPlugin with its homepage and licence, and the maker gets a
# real homepage and no e-mail address. The parameters' control ports get their units.

foreach(var BUNDLE HOMEPAGE MAKER_HOMEPAGE LICENSES PARAMETERS_TOOL)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "Lv2Turtle.cmake: ${var} not given")
    endif()
endforeach()

# Replaces one expected piece of a Turtle file; a framework that writes something else
# stops the build instead of leaving the bundle half described.
function(velunara_replace_in file from to)
    file(READ "${BUNDLE}/${file}" text)
    string(FIND "${text}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "Lv2Turtle.cmake: ${BUNDLE}/${file} has no \"${from}\"")
    endif()
    string(REPLACE "${from}" "${to}" text "${text}")
    file(WRITE "${BUNDLE}/${file}" "${text}")
endfunction()

string(REPLACE "," ";" licenses "${LICENSES}")
list(TRANSFORM licenses REPLACE "^(.+)$" "<https://spdx.org/licenses/\\1>")
string(REPLACE ";" " , " licenses "${licenses}")

set(classes "\ta lv2:Plugin , lv2:ReverbPlugin ;\n")
velunara_replace_in(manifest.ttl "\ta lv2:Plugin ;\n" "${classes}")
velunara_replace_in(dsp.ttl "\ta lv2:Plugin ;\n"
    "${classes}\tdoap:license ${licenses} ;\n\tdoap:homepage <${HOMEPAGE}> ;\n")
velunara_replace_in(dsp.ttl "\t\tfoaf:homepage <> ;\n" "\t\tfoaf:homepage <${MAKER_HOMEPAGE}> ;\n")
velunara_replace_in(dsp.ttl "\t\tfoaf:mbox <> ;\n" "")

# The ports with a unit, from the parameter table (velunara-parameters): each is named by its
# label alone (the parameter "Decay (s)" is the port "Decay") and carries its unit, which an
# LV2 host shows beside the value itself ("Decay 3.000 s"). The unit is described here, with
# its symbol, name and how a value is shown, rather than named from LV2's units vocabulary:
# only the LV2 development package installs that vocabulary's description, and without it
# hosts know a named unit's symbol for decibels at most.
execute_process(COMMAND "${PARAMETERS_TOOL}" OUTPUT_VARIABLE parameters RESULT_VARIABLE status)
string(STRIP "${parameters}" parameters)
if(NOT status EQUAL 0 OR parameters STREQUAL "")
    message(FATAL_ERROR "Lv2Turtle.cmake: ${PARAMETERS_TOOL} listed no parameters (${status})")
endif()
string(REPLACE "\n" ";" parameters "${parameters}")
foreach(line IN LISTS parameters)
    # ID|name|label|minimum|maximum|default|unit symbol|unit name, the unit empty for none.
    if(line MATCHES "^([^|]+)\\|([^|]+)\\|([^|]+)\\|[^|]*\\|[^|]*\\|[^|]*\\|([^|]+)\\|([^|]+)$")
        set(unit "[\n\t\t\ta units:Unit ;\n\t\t\trdfs:label \"${CMAKE_MATCH_5}\" ;\n\t\t\tunits:symbol \"${CMAKE_MATCH_4}\" ;\n\t\t\tunits:render \"%f ${CMAKE_MATCH_4}\"\n\t\t]")
        velunara_replace_in(dsp.ttl "\t\tlv2:symbol \"${CMAKE_MATCH_1}\" ;\n\t\tlv2:name \"${CMAKE_MATCH_2}\" ;\n"
            "\t\tlv2:symbol \"${CMAKE_MATCH_1}\" ;\n\t\tlv2:name \"${CMAKE_MATCH_3}\" ;\n\t\tunits:unit ${unit} ;\n")
    endif()
endforeach()
