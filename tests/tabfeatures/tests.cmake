# Extraction's limits are checked before a result is copied: its test searches
# the freed blocks for a copy (support/freed.h).
if(_unit STREQUAL "extract")
    target_link_libraries(${_name} PRIVATE zelt_test_freed)
endif()
