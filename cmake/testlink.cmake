# Links of the test equipment. Test, benchmark and fuzz programs are some 150
# static links of the whole system; LLVM's linker does each in a fraction of
# GNU ld's time. MinGW's g++ driver always runs the ld it was configured with
# (it ignores -fuse-ld), so these programs link through clang's driver for the
# same target, with g++'s own runtime libraries (its folder, and the posix
# threads library its driver would add). The program that ships keeps the
# toolchain's own linker. Included by the folders of the test equipment: the
# link rule is a variable of the folder.
find_program(ZELT_CLANGXX NAMES clang++)
find_program(ZELT_LLD NAMES ld.lld)
if(ZELT_CLANGXX AND ZELT_LLD)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                    OUTPUT_VARIABLE _zelt_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(_zelt_gcc_dir "${_zelt_libgcc}" DIRECTORY)
    string(REPLACE "<CMAKE_CXX_COMPILER>"
           "${ZELT_CLANGXX} --target=x86_64-w64-mingw32 -fuse-ld=lld -L${_zelt_gcc_dir}"
           CMAKE_CXX_LINK_EXECUTABLE "${CMAKE_CXX_LINK_EXECUTABLE}")
    string(APPEND CMAKE_CXX_LINK_EXECUTABLE " -lpthread")
endif()
