# Included for each test of this folder (${_name}). Freed memory is searched
# for the platform app token left unzeroed on its way from the page (the token
# fetch and the account state).
if(_name MATCHES "^pagescript_(token|commands)$")
    target_link_libraries(${_name} PRIVATE zelt_test_freed)
endif()
