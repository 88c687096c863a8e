# Installs the asset bundle at install time: its manifest and every file the manifest lists, and
# nothing else, so a file an earlier build left in the build tree never reaches an installed
# program. A listed file that is missing fails the install.
#   TESSIK_ASSETS_FROM  the build tree's asset folder, holding AssetManifest.json
#   TESSIK_ASSETS_TO    the installed asset folder (DESTDIR applies, as to every install)
set(manifest "${TESSIK_ASSETS_FROM}/AssetManifest.json")
if(NOT EXISTS "${manifest}")
    message(FATAL_ERROR "No asset manifest at ${manifest}: build the project before installing")
endif()
file(INSTALL DESTINATION "${TESSIK_ASSETS_TO}" TYPE FILE FILES "${manifest}")
# The manifest is written one key a line, in the form the asset build gives it.
file(STRINGS "${manifest}" lines REGEX "^  \"[^\"]+\": ")
set(folders "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^  \"([^\"]+)\": .*$" "\\1" key "${line}")
    if(NOT EXISTS "${TESSIK_ASSETS_FROM}/${key}")
        message(FATAL_ERROR "The asset ${key} is listed but missing from ${TESSIK_ASSETS_FROM}")
    endif()
    # One install call per folder, its files gathered under the folder's place in the list.
    get_filename_component(folder "${key}" DIRECTORY)
    list(FIND folders "${folder}" index)
    if(index EQUAL -1)
        list(LENGTH folders index)
        list(APPEND folders "${folder}")
    endif()
    list(APPEND "files_${index}" "${TESSIK_ASSETS_FROM}/${key}")
endforeach()
set(index 0)
foreach(folder IN LISTS folders)
    file(INSTALL DESTINATION "${TESSIK_ASSETS_TO}/${folder}" TYPE FILE FILES ${files_${index}})
    math(EXPR index "${index} + 1")
endforeach()
