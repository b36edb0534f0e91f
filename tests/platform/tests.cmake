# Included for each test of this folder (${_name}). Beside the header test,
# the build step that reads the header's interface ids, on headers of its own.
if(_name STREQUAL "platform_webview2_header")
    add_test(NAME platform_webview2_ids
             COMMAND ${CMAKE_COMMAND} -DSCRIPT=${CMAKE_SOURCE_DIR}/cmake/webview2-ids.cmake
                     -DWORK=${CMAKE_BINARY_DIR}/webview2-ids-check -P ${_dir}/webview2_ids_check.cmake)
endif()
