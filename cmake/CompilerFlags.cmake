# Warning, sanitizer and fuzzer flags for the compiler in use. Flags one
# compiler does not know are never passed to it.
include(CheckCXXSourceCompiles)

if(MSVC)
    add_compile_options(/W4 /permissive- /utf-8 /Zc:__cplusplus)
else()
    add_compile_options(-Wall -Wextra)
endif()

# True when a trivial program compiles and links with `flags`.
function(qv_check_flags result flags)
    set(CMAKE_REQUIRED_FLAGS "${flags}")
    set(CMAKE_REQUIRED_LINK_OPTIONS "${flags}")
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles("int main() { return 0; }" ${result})
endfunction()

set(QV_FUZZER_FOUND OFF)
if(QV_BUILD_FUZZ)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT MSVC)
        # libFuzzer brings its own main(), so the check links a fuzz entry point.
        set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
        set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=fuzzer")
        set(CMAKE_REQUIRED_QUIET ON)
        check_cxx_source_compiles(
            "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }"
            QV_HAVE_LIBFUZZER)
        unset(CMAKE_REQUIRED_FLAGS)
        unset(CMAKE_REQUIRED_LINK_OPTIONS)
    endif()
    if(QV_HAVE_LIBFUZZER)
        set(QV_FUZZER_FOUND ON)
        # The fuzz targets are only worth their time with the sanitizers on.
        set(QV_SANITIZE ON)
        add_compile_options(-fsanitize=fuzzer-no-link)
    else()
        message(STATUS "Fuzz targets skipped: they need clang with libFuzzer (CXX=clang++)")
    endif()
endif()

if(QV_SANITIZE)
    if(MSVC)
        add_compile_options(/fsanitize=address)
    else()
        qv_check_flags(QV_HAVE_ASAN_UBSAN "-fsanitize=address,undefined")
        if(QV_HAVE_ASAN_UBSAN)
            add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
            add_link_options(-fsanitize=address,undefined)
        else()
            message(WARNING "QV_SANITIZE: this compiler cannot build with -fsanitize=address,undefined; building without")
        endif()
    endif()
endif()
