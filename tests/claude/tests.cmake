# Included for each test of this folder (${_name}). Freed memory is searched
# for the control token left unzeroed in the pipe tests.
if(_name STREQUAL "claude_control_pipe")
    target_link_libraries(${_name} PRIVATE zelt_test_freed)
endif()
