# Included for each test of this folder (${_name}): the programs run under the
# engine launcher (tests/CMakeLists.txt), one at a time so that the engines
# of several do not crowd the machine, and the HTTPS case needs the run's
# loopback HTTPS server.
set_tests_properties(${_name} PROPERTIES FIXTURES_REQUIRED net_tls RESOURCE_LOCK engine)
# The page-scripting tests point the platform's map and the video service at
# their own loopback sites through a deployment of their own, as the sign-in
# tests do, and the sign-in test its sign-in server.
if(_unit MATCHES "^(pagescript|transcript|signin)$")
    target_sources(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/signin/deployment.cpp)
endif()
