# Included for each test of this folder (${_name}). The timer ids must not
# depend on the order the tests run in: the timer suite also runs shuffled,
# under two fixed seeds so that a failure can be repeated.
if(_name STREQUAL "tabs_timers")
    foreach(_seed IN ITEMS 1729 40961)
        add_test(NAME ${_name}_shuffled_${_seed}
                 COMMAND ${_name} --gtest_brief=1 --gtest_shuffle --gtest_random_seed=${_seed})
        set_tests_properties(${_name}_shuffled_${_seed} PROPERTIES TIMEOUT 300)
    endforeach()
endif()
