# Fails when a folder of the code library includes a folder it must not: the core includes only
# itself, the platform the core, the widget toolkit (ui) only itself; a feature includes the core,
# the platform, the toolkit and itself, never a sibling feature or the shell; the shell, the
# composition root, includes everything. Includes name their folder, written from the app root.
# Usage: cmake -DROOT=<app folder> -P CheckAppLayers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT IS_DIRECTORY "${ROOT}")
    message(FATAL_ERROR "No app folder at '${ROOT}'")
endif()

set(features reader library study settings account ai)
set(folders core platform ui ${features} shell)
set(allowed_core core)
set(allowed_platform core platform)
set(allowed_ui ui)
foreach(feature IN LISTS features)
    set(allowed_${feature} core platform ui ${feature})
endforeach()
set(allowed_shell ${folders})

# The edges kept against the direction, as "<folder>:<included header>", each with its reason.
set(exceptions
    # The highlight categories (names, colours, the annotation helpers) belong to study, and the
    # reader's selection menu, the AI's save panel and the settings page colour highlights with
    # them; their colours are QtGui values, which the core may not link.
    reader:study/highlight_category.h
    ai:study/highlight_category.h
    settings:study/highlight_category.h
    # The account card heads the settings page and draws the account session itself.
    settings:account/account_settings.h
    # The page host serves the account's cloud downloads and cloud library channel, and
    # reports their failures in the account's own terms.
    platform:account/account_config.h
    platform:account/account_failure.h
    platform:account/cloud_library_channel.h)

file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/*.h" "${ROOT}/*.cpp")
list(SORT files)
set(violations "")
foreach(file IN LISTS files)
    if(NOT file MATCHES "/")
        continue()
    endif()
    string(REGEX MATCH "^[^/]+" folder "${file}")
    if(NOT folder IN_LIST folders)
        list(APPEND violations "${file} lies in '${folder}', which is no folder of the layers")
        continue()
    endif()
    file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(dir "${ROOT}/${file}" DIRECTORY)
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
        string(REGEX MATCH "^[^/]+" target "${header}")
        if(target IN_LIST folders AND header MATCHES "/")
            set(edge "${folder}:${header}")
            if(NOT target IN_LIST allowed_${folder} AND NOT edge IN_LIST exceptions)
                list(APPEND violations
                     "${file} includes ${header}: ${folder}/ may not use ${target}/")
            endif()
        elseif(EXISTS "${dir}/${header}")
            list(APPEND violations "${file} includes \"${header}\" without its folder")
        endif()
    endforeach()
endforeach()

if(violations)
    list(JOIN violations "\n  " text)
    message(FATAL_ERROR "The app's folders include against their direction:\n  ${text}")
endif()
