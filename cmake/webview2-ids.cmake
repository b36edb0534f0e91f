# Reads the interface ids of a WebView2 header and writes, into the folder
# OUT, the two headers the build puts in front of it:
#
# - "WebView2.h", which includes the header itself (#include_next) and then
#   declares each interface's id with __CRT_UUID_DECL. MinGW's __uuidof finds
#   an id only through that declaration, and with MinGW the header's own
#   MIDL_INTERFACE("id") and DECLSPEC_UUID("id") drop the id.
# - "EventToken.h", which the SDK's header includes by that name while MinGW
#   ships it as "eventtoken.h": on a case-sensitive file system only this one
#   finds it.
#
#   cmake -DHEADER=<WebView2.h> -DOUT=<folder> -P webview2-ids.cmake
#
# An id is taken from MIDL_INTERFACE("id") Name and DECLSPEC_UUID("id")
# [DECLSPEC_NOVTABLE] Name. A header that declares no id, an id that is not a
# GUID, or one name declared with two ids stops the build.
cmake_minimum_required(VERSION 3.25)

if(NOT HEADER OR NOT OUT)
    message(FATAL_ERROR "usage: cmake -DHEADER=<WebView2.h> -DOUT=<folder> -P webview2-ids.cmake")
endif()
if(NOT EXISTS "${HEADER}")
    message(FATAL_ERROR "${HEADER} does not exist")
endif()

file(READ "${HEADER}" _text)
# Line comments may show the forms too.
string(REGEX REPLACE "//[^\n]*" "" _text "${_text}")
set(_space "[ \t\r\n]")
set(_ident "[A-Za-z_][A-Za-z0-9_]*")
string(REGEX MATCHALL
       "(MIDL_INTERFACE|DECLSPEC_UUID)${_space}*\\(${_space}*\"[^\"]*\"${_space}*\\)${_space}*(DECLSPEC_NOVTABLE${_space}+)?${_ident}"
       _declarations "${_text}")

set(_h "[0-9a-f]")
string(REPEAT "${_h}" 4 _h4)
string(REPEAT "${_h}" 8 _h8)
string(REPEAT "${_h}" 12 _h12)
set(_guid "^(${_h8})-(${_h4})-(${_h4})-(${_h4})-(${_h12})$")

set(_names)
set(_lines)
foreach(_declaration IN LISTS _declarations)
    string(REGEX MATCH "\"([^\"]*)\".*[^A-Za-z0-9_](${_ident})$" _ "${_declaration}")
    set(_id "${CMAKE_MATCH_1}")
    set(_name "${CMAKE_MATCH_2}")
    string(TOLOWER "${_id}" _id)
    if(NOT _id MATCHES "${_guid}")
        message(FATAL_ERROR "${HEADER}: ${_name} is declared with \"${_id}\", which is not an interface id")
    endif()
    # Data1, Data2, Data3, then the eight bytes of Data4.
    set(_decl "${_name}, 0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}, 0x${CMAKE_MATCH_3}")
    set(_bytes "${CMAKE_MATCH_4}${CMAKE_MATCH_5}")
    foreach(_at RANGE 0 14 2)
        string(SUBSTRING "${_bytes}" ${_at} 2 _byte)
        string(APPEND _decl ", 0x${_byte}")
    endforeach()
    if(DEFINED _id_of_${_name})
        if(NOT _id_of_${_name} STREQUAL _decl)
            message(FATAL_ERROR "${HEADER}: ${_name} is declared with two different ids")
        endif()
        continue()
    endif()
    set(_id_of_${_name} "${_decl}")
    list(APPEND _names ${_name})
    string(APPEND _lines "__CRT_UUID_DECL(${_decl})\n")
endforeach()
list(LENGTH _names _count)
if(_count EQUAL 0)
    message(FATAL_ERROR "${HEADER} declares no interface with its id (MIDL_INTERFACE(\"...\") or DECLSPEC_UUID(\"...\"))")
endif()

file(MAKE_DIRECTORY "${OUT}")
file(WRITE "${OUT}/WebView2.h"
"// Written by the build from ${HEADER}
// (cmake/webview2-ids.cmake): the ids of its ${_count} interfaces for MinGW's __uuidof.
#pragma once

#include_next <WebView2.h>

${_lines}")
file(WRITE "${OUT}/EventToken.h"
"// Written by the build (cmake/webview2-ids.cmake): the WebView2 header includes
// \"EventToken.h\", which MinGW ships as \"eventtoken.h\".
#pragma once

#include_next <eventtoken.h>
")
