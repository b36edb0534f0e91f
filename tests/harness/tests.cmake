# Included for each test of this folder (${_name}). The freed-memory watch's
# own test links the watch.
if(_name STREQUAL "harness_freed")
    target_link_libraries(${_name} PRIVATE zelt_test_freed)
endif()
