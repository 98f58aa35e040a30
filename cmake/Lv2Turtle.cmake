# Completes the Turtle the framework's LV2 helper writes into the bundle (run after it, at
# build time): cmake -DBUNDLE=path/Velunara.lv2 -DHOMEPAGE=url -DMAKER_HOMEPAGE=url
# -DLICENSES=SPDX-ID[,SPDX-ID...] -P Lv2Turtle.cmake
#
# The framework declares every effect a bare lv2:Plugin and writes the maker's empty web
# address and e-mail as "<>", which hosts resolve to the bundle's own file URI. Here the
# plug-in becomes an lv2:ReverbPlugin with its homepage and licence, and the maker gets a
# real homepage and no e-mail address. The parameters' control ports get the units their
# names carry, and names without them.

foreach(var BUNDLE HOMEPAGE MAKER_HOMEPAGE LICENSES)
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

# Parameter ID (the port's symbol) and its LV2 unit. The port's name drops the unit the
# parameter's name carries in brackets ("Decay (s)" is the port "Decay"): an LV2 host shows
# the unit beside the value itself ("Decay 3.000 s").
foreach(unit IN ITEMS "decay=s" "rate=hz" "low=db" "high=db")
    string(REPLACE "=" ";" unit "${unit}")
    list(GET unit 0 symbol)
    list(GET unit 1 name)
    set(port "\t\tlv2:symbol \"${symbol}\" ;\n\t\tlv2:name \"")
    file(READ "${BUNDLE}/dsp.ttl" text)
    if(NOT text MATCHES "${port}([^\"]+) \\([^\"]+\\)\" ;\n")
        message(FATAL_ERROR "Lv2Turtle.cmake: ${BUNDLE}/dsp.ttl has no port \"${symbol}\" named with a unit in brackets")
    endif()
    velunara_replace_in(dsp.ttl "${CMAKE_MATCH_0}" "${port}${CMAKE_MATCH_1}\" ;\n\t\tunits:unit units:${name} ;\n")
endforeach()
