# Included for each test of this folder (${_name}): the sign-in tests link
# their own deployment, which points the sign-in servers and provider APIs at
# their loopback HTTPS servers (fixture "net_tls", whose test CA each test
# trusts in the prefix).
target_sources(${_name} PRIVATE ${_dir}/deployment.cpp)
# Freed memory is searched for tokens, codes and verifiers left unzeroed.
target_link_libraries(${_name} PRIVATE zelt_test_freed)
add_dependencies(${_name} net_tls_certs)
set_tests_properties(${_name} PROPERTIES FIXTURES_REQUIRED net_tls)
add_dependencies(${_name} fake-browser)
