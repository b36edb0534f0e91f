# Included for each test of this folder (${_name}). The freed blocks are
# searched for a copy of a value that must be refused unread; the PDF
# worker's row starts the program itself.
target_link_libraries(${_name} PRIVATE zelt_test_freed)
add_dependencies(${_name} zelt-browser)
# The token endpoint rows talk to a loopback HTTPS server (fixture "net_tls").
add_dependencies(${_name} net_tls_certs)
set_tests_properties(${_name} PROPERTIES FIXTURES_REQUIRED net_tls)
