# Mends the Turtle files that JUCE 7.0.5's LV2 writer (juce_lv2_helper, run on the built
# library right before this) leaves in the bundle, where they break the LV2 standard
# and so what the LV2 schema check (lv2_validate) and lv2lint read:
#   dsp.ttl: a parameter's lv2:default, lv2:minimum and lv2:maximum are written as integer
#            literals where a float parameter (rdfs:range atom:Float) needs float ones;
#            lv2:portProperty is written on parameters, and it belongs to ports only;
#            the plug-in names no licence (doap:license) and only the base class (it is a
#            meter: lv2:AnalyserPlugin, as its VST3 category says), and its doap:maintainer and
#            doap:release belong to a doap:Project, which it is not;
#   ui.ttl:  ui:noUserResize, a feature, is listed as extension data, and opts:interface,
#            extension data, as a feature;
#   manifest.ttl: the presets' state names the program by a property nothing defines, and the
#            UI is named in the plug-in's library, where the build puts it in a library of its
#            own (plugin/lv2/Lv2UiHandOver.h).
# Each mend looks for exactly what the writer writes: a writer that writes something else
# fails the build here, rather than leaving a bundle half mended. The writer rewrites the
# files whenever it runs; files mended already are left as they are.
#
#   cmake -DBUNDLE=<bundle folder> -DURI=<plug-in URI> -DLICENSE=<licence URI>
#         -DPLUGIN_LIBRARY=<file name> -DUI_LIBRARY=<file name> -P MendLv2Turtle.cmake
cmake_minimum_required(VERSION 3.25)

foreach(_argument BUNDLE URI LICENSE PLUGIN_LIBRARY UI_LIBRARY)
  if(NOT ${_argument})
    message(FATAL_ERROR "MendLv2Turtle: ${_argument} is not given")
  endif()
endforeach()

set(_tab "\t")

# Fails unless the variable `var` holds `text`; `what` names the mend.
function(_expect var text what)
  string(FIND "${${var}}" "${text}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "MendLv2Turtle: ${what}: the LV2 writer's text was not found in ${BUNDLE}")
  endif()
endfunction()

# Replaces the text `find` by `replace` in the variable `var`.
function(_mend var find replace what)
  _expect(${var} "${find}" "${what}")
  string(REPLACE "${find}" "${replace}" _mended "${${var}}")
  set(${var} "${_mended}" PARENT_SCOPE)
endfunction()

file(READ "${BUNDLE}/dsp.ttl" _dsp)
string(FIND "${_dsp}" "doap:license" _mended_already)
if(NOT _mended_already EQUAL -1)
  return()
endif()

# dsp.ttl
# Integer literals (xsd:integer) of the parameters' numbers and scale points become decimals,
# which are floats.
string(REGEX REPLACE "(\t(lv2:default|lv2:minimum|lv2:maximum|rdf:value) -?[0-9]+)([ \t;\n])" "\\1.0\\3"
       _dsp "${_dsp}")
# Parameters are not ports: their toggled/enumeration hints go (the scale points, which name
# the values, stay). Ports are indented one level deeper and keep theirs.
_expect(_dsp "\n${_tab}lv2:portProperty " "parameter port properties")
string(REGEX REPLACE "\n\tlv2:portProperty [^\n]*;" "" _dsp "${_dsp}")
_mend(_dsp "${_tab}a lv2:Plugin ;\n" "${_tab}a lv2:Plugin , lv2:AnalyserPlugin ;\n${_tab}doap:license <${LICENSE}> ;\n"
      "plug-in class and licence")
# The maintainer and the release describe a doap:Project: the plug-in names its project
# (lv2:project, where hosts look for them too) and the project carries them.
string(REGEX MATCH "\tdoap:maintainer \\[\n[^]]*\t\\] ;\n\tdoap:release \\[\n[^]]*\t\\] ;\n" _project_facts "${_dsp}")
if(NOT _project_facts)
  message(FATAL_ERROR "MendLv2Turtle: maintainer and release: the LV2 writer's text was not found in ${BUNDLE}")
endif()
set(_project "${URI}:project")
_mend(_dsp "${_project_facts}" "${_tab}lv2:project <${_project}> ;\n" "maintainer and release")
string(REGEX REPLACE " ;\n$" " .\n" _project_facts "${_project_facts}")
string(REGEX MATCH "\tdoap:name \"[^\"]*\" ;\n" _project_name "${_dsp}")
string(APPEND _dsp "\n<${_project}>\n${_tab}a doap:Project ;\n${_project_name}${_project_facts}")
file(WRITE "${BUNDLE}/dsp.ttl" "${_dsp}")

# ui.ttl
file(READ "${BUNDLE}/ui.ttl" _ui)
_mend(_ui "${_tab}${_tab}opts:interface ,\n${_tab}${_tab}ui:noUserResize ,\n${_tab}${_tab}ui:resize ;"
      "${_tab}${_tab}opts:interface ,\n${_tab}${_tab}ui:resize ;" "UI extension data")
_mend(_ui ",\n${_tab}${_tab}opts:interface ,\n${_tab}${_tab}opts:options ;" ",\n${_tab}${_tab}opts:options ;"
      "UI optional features")
file(WRITE "${BUNDLE}/ui.ttl" "${_ui}")

# manifest.ttl
file(READ "${BUNDLE}/manifest.ttl" _manifest)
_mend(_manifest "<${URI}:UI>\n${_tab}a ui:X11UI ;\n${_tab}lv2:binary <${PLUGIN_LIBRARY}> ;"
      "<${URI}:UI>\n${_tab}a ui:X11UI ;\n${_tab}lv2:binary <${UI_LIBRARY}> ;" "UI library")
set(_program "${URI}:Program")
_expect(_manifest "state:state [ <${_program}> " "preset program property")
string(APPEND _manifest
       "<${_program}>\n"
       "${_tab}a <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n"
       "${_tab}rdfs:label \"program\" ;\n"
       "${_tab}rdfs:comment \"The number of the plug-in's program that a preset selects.\" ;\n"
       "${_tab}rdfs:range xsd:int .\n")
file(WRITE "${BUNDLE}/manifest.ttl" "${_manifest}")
