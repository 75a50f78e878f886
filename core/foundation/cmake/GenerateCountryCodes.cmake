# Builds Core's "CountryCodes" property list from iso-codes' ISO 3166-1 JSON:
#   NameToCountryAndRegion: lower-case country name (short, common and official) -> alpha-2 code
#   CodeToName:             alpha-2 and alpha-3 code -> short name
# Writes the plist (installed as a resource) and a C++ source that embeds it.
# Usage: cmake -DINPUT=iso_3166-1.json -DPLIST=out.plist -DCPP=out.cpp -P GenerateCountryCodes.cmake
cmake_minimum_required(VERSION 3.25)

file(READ "${INPUT}" json)
string(JSON count LENGTH "${json}" "3166-1")
math(EXPR last "${count} - 1")

function(xml_escape out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(names "")
set(codes "")
set(seen_names "")
foreach(i RANGE ${last})
  string(JSON a2 GET "${json}" "3166-1" ${i} "alpha_2")
  string(JSON a3 GET "${json}" "3166-1" ${i} "alpha_3")
  string(JSON name GET "${json}" "3166-1" ${i} "name")
  xml_escape(ename "${name}")
  string(APPEND codes "    <key>${a2}</key><string>${ename}</string>\n")
  string(APPEND codes "    <key>${a3}</key><string>${ename}</string>\n")
  foreach(field name common_name official_name)
    string(JSON value ERROR_VARIABLE missing GET "${json}" "3166-1" ${i} "${field}")
    if(missing OR value STREQUAL "")
      continue()
    endif()
    # ASCII lower-casing here; the reader lower-cases the keys again with full Unicode rules.
    string(TOLOWER "${value}" lower)
    if("${lower}" IN_LIST seen_names)
      continue()
    endif()
    list(APPEND seen_names "${lower}")
    xml_escape(elower "${lower}")
    string(APPEND names "    <key>${elower}</key><string>${a2}</string>\n")
  endforeach()
endforeach()

set(plist "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<plist version=\"1.0\">
<dict>
  <key>NameToCountryAndRegion</key>
  <dict>
${names}  </dict>
  <key>CodeToName</key>
  <dict>
${codes}  </dict>
</dict>
</plist>
")

file(WRITE "${PLIST}" "${plist}")
file(WRITE "${CPP}" "// Generated from ${INPUT}; do not edit.
#include <string_view>

extern const std::string_view kDMCountryCodesPlist;
const std::string_view kDMCountryCodesPlist = R\"DMCOUNTRYCODES(${plist})DMCOUNTRYCODES\";
")
