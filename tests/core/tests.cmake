# Included for each test of this folder (${_name}). Freed memory is searched
# for secrets left unzeroed by the holders and by the bridge.
if(_name STREQUAL "core_uiview" OR _name STREQUAL "core_secret")
    target_link_libraries(${_name} PRIVATE zelt_test_freed)
endif()
