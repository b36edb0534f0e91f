# Included for each test of this folder (${_name}): the programs run under the
# engine launcher (tests/CMakeLists.txt), and the HTTPS case needs the run's
# loopback HTTPS server. Two run at a time, never more, so that the engines of
# several do not crowd the machine: the tests are dealt in turn to two lanes,
# each a lock of its own. Nothing else keeps them apart: each engine has a
# fresh profile folder of its own and its own DevTools port, each program its
# own data folders (named with its process id), and what they save to the
# prefix's Downloads folder carries a random tag in its name.
if(NOT DEFINED _engine_lane)
    set(_engine_lane 0)
endif()
# They start before the quick tests (COST, when CTest has no times of an
# earlier run), so that the lanes, which run their tests one after another,
# are not what the run ends waiting on.
set_tests_properties(${_name} PROPERTIES FIXTURES_REQUIRED net_tls RESOURCE_LOCK engine_${_engine_lane} COST 100)
math(EXPR _engine_lane "1 - ${_engine_lane}")
# The page-scripting tests point the platform's map and the video service at
# their own loopback sites through a deployment of their own, as the sign-in
# tests do, and the sign-in test its sign-in server.
if(_unit MATCHES "^(pagescript|transcript|signin)$")
    target_sources(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/signin/deployment.cpp)
endif()
