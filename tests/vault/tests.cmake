# Included for each test of this folder (${_name}). Freed memory is searched
# for passwords left unzeroed in the fill, import and save-offer tests; the
# holder's own test replaces the allocator itself.
if(_name STREQUAL "vault_fill" OR _name STREQUAL "vault_csv" OR _name STREQUAL "vault_offers")
    target_link_libraries(${_name} PRIVATE zelt_test_freed)
endif()
