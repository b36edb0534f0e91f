# Included for each test of this folder (${_name}). The chaos run places the
# Claude Code stand-in in the profile's one tool folder and prints to the
# Downloads folder, as the end-to-end tests do: it runs alone with them.
set_tests_properties(${_name} PROPERTIES RESOURCE_LOCK profile)
add_dependencies(${_name} fake-claude zelt-browser)
