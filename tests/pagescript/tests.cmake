# Included for each test of this folder (${_name}). Freed memory is searched
# for the platform app token left unzeroed on its way from the page.
if(_name STREQUAL "pagescript_token")
    target_link_libraries(${_name} PRIVATE zelt_test_freed)
endif()
