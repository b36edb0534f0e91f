# Included for each test of this folder (${_name}). The release folder the
# end-to-end test starts is made first, by a test of its own that configures
# and builds the shipping configuration against a folder in the SDK's form
# (build-shipping). That build compiles the program once more, so it may take
# a while the first time.
if(_name STREQUAL "release_shipping_e2e")
    # scripts/release takes no build without a pdfium given to it; this one,
    # as the test it is, names the stand-in's unless the build has a real one.
    if(ZELT_PDFIUM_DLL)
        set(_pdfium ${ZELT_PDFIUM_DLL})
    else()
        set(_pdfium $<TARGET_FILE:pdfium>)
    endif()
    add_test(NAME release_shipping_build
             COMMAND ${_dir}/build-shipping ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
                     $<TARGET_FILE:webview2_runtime> ${_pdfium})
    # The run's longest test (a build of its own): without the times of an
    # earlier run to go by, CTest starts tests in the order of their COST, and
    # started last this one would leave the run waiting on it alone.
    set_tests_properties(release_shipping_build PROPERTIES FIXTURES_SETUP shipping TIMEOUT 3000 COST 1000)
    set_tests_properties(${_name} PROPERTIES FIXTURES_REQUIRED shipping)
endif()
