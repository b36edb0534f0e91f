# The build step that reads a WebView2 header's interface ids
# (cmake/webview2-ids.cmake), run on small headers written here: both
# declaration forms of the SDK's header, and the headers it must refuse.
#
#   cmake -DSCRIPT=<webview2-ids.cmake> -DWORK=<folder> -P webview2_ids_check.cmake
cmake_minimum_required(VERSION 3.25)

# check(<message> <condition as if() reads it>): every failed check is
# reported, and the script then ends with a failure.
function(check what condition)
    set(_what "${what}")
    cmake_language(EVAL CODE "if(NOT (${condition}))\n message(SEND_ERROR \"\${_what}\")\nendif()")
endfunction()

# Runs the step on header text; sets _rc, _err (its messages, on one line)
# and _out (the written WebView2.h, empty when none).
function(run name text)
    set(_dir ${WORK}/${name})
    file(REMOVE_RECURSE ${_dir})
    file(WRITE ${_dir}/in/WebView2.h "${text}")
    execute_process(COMMAND ${CMAKE_COMMAND} -DHEADER=${_dir}/in/WebView2.h -DOUT=${_dir}/out -P ${SCRIPT}
                    RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_QUIET)
    # CMake wraps a message's lines to its own width.
    string(REGEX REPLACE "[ \t\r\n]+" " " _err "${_err}")
    set(_out "")
    if(EXISTS ${_dir}/out/WebView2.h)
        file(READ ${_dir}/out/WebView2.h _out)
    endif()
    set(_rc "${_rc}" PARENT_SCOPE)
    set(_err "${_err}" PARENT_SCOPE)
    set(_out "${_out}" PARENT_SCOPE)
    set(_dir "${_dir}" PARENT_SCOPE)
endfunction()

# The SDK's forms: MIDL_INTERFACE("id") on the line before the name, and
# DECLSPEC_UUID("id") with or without DECLSPEC_NOVTABLE; ids in either case;
# an interface declared twice with one id; a form shown in a line comment.
run(forms [=[
// MIDL_INTERFACE("00000000-0000-0000-0000-000000000000") IInComment
MIDL_INTERFACE("76eceacb-0462-4d94-ac83-423a6793775e")
    IFirst : public IUnknown
    {
    };
struct DECLSPEC_UUID("B96D755E-0319-4E92-A296-23436F46A1FC") DECLSPEC_NOVTABLE
ISecond;
class DECLSPEC_UUID("0f99a40c-e9d0-4b2f-8cb7-1b9f1cf8a4a1") IThird;
MIDL_INTERFACE("76eceacb-0462-4d94-ac83-423a6793775e")
IFirst;
]=])
check("forms: the step succeeds (${_err})" "_rc EQUAL 0")
string(REGEX MATCHALL "__CRT_UUID_DECL\\([^)]*\\)" _decls "${_out}")
set(_want
    "__CRT_UUID_DECL(IFirst, 0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e)"
    "__CRT_UUID_DECL(ISecond, 0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc)"
    "__CRT_UUID_DECL(IThird, 0x0f99a40c, 0xe9d0, 0x4b2f, 0x8c, 0xb7, 0x1b, 0x9f, 0x1c, 0xf8, 0xa4, 0xa1)")
check("forms: each interface once, with every byte in place: got ${_decls}" "_decls STREQUAL _want")
string(FIND "${_out}" "#include_next <WebView2.h>" _at)
check("forms: the written header includes the header itself" "NOT _at EQUAL -1")
file(READ ${_dir}/out/EventToken.h _token)
string(FIND "${_token}" "#include_next <eventtoken.h>" _at)
check("forms: EventToken.h leads to MinGW's eventtoken.h" "NOT _at EQUAL -1")

# Headers the step refuses, each with its reason.
run(none [=[
struct ICoreWebView2;
// MIDL_INTERFACE("76eceacb-0462-4d94-ac83-423a6793775e") IOnlyInAComment
]=])
check("none: a header without ids is refused" "NOT _rc EQUAL 0")
check("none: the reason is named (${_err})" "_err MATCHES \"declares no interface\"")

run(malformed [=[
MIDL_INTERFACE("76eceacb-0462-4d94-ac83-423a6793775") IShort : public IUnknown {};
]=])
check("malformed: an id that is not a GUID is refused" "NOT _rc EQUAL 0")
check("malformed: the interface is named (${_err})" "_err MATCHES \"IShort\"")

run(conflict [=[
MIDL_INTERFACE("76eceacb-0462-4d94-ac83-423a6793775e") ITwice : public IUnknown {};
MIDL_INTERFACE("76eceacb-0462-4d94-ac83-423a6793775f") ITwice;
]=])
check("conflict: one name with two ids is refused" "NOT _rc EQUAL 0")
check("conflict: the interface is named (${_err})" "_err MATCHES \"ITwice\"")
