# Warnings for the project's own targets.
function(qz_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wno-missing-field-initializers)
    if(QZ_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# Under Wine a crash can end a program with exit code 0 (seen when the
# debugger itself fails); the crash report it prints still says so. Every test
# of a gtest program fails on it.
set(QZ_CRASH_OUTPUT "wine: Unhandled;Unhandled exception: ")

# qz_add_gtest(NAME SOURCES ... [LIBS ...] [LOCKS ...] [TIMEOUT s] [LABELS ...])
# One test program, run whole by ctest under Wine.
function(qz_add_gtest name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LOCKS;LABELS;DEPENDS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    qz_warnings(${name})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} FAIL_REGULAR_EXPRESSION "${QZ_CRASH_OUTPUT}")
    if(T_LOCKS)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
    endif()
    if(T_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(T_DEPENDS)
        add_dependencies(${name} ${T_DEPENDS})
    endif()
endfunction()

# qz_c_string_literal(OUT TEXT): TEXT as the inside of a C string literal.
# Backslashes and double quotes are escaped, and so is every question mark,
# so that no trigraph ("??=") is read in it: the compiler would warn about it
# (an error with -Werror) and print the line, key and all.
function(qz_c_string_literal out text)
    string(REPLACE "\\" "\\\\" escaped "${text}")
    string(REPLACE "\"" "\\\"" escaped "${escaped}")
    string(REPLACE "?" "\\?" escaped "${escaped}")
    set(${out} "${escaped}" PARENT_SCOPE)
endfunction()

# qz_ship_without_debug_info(TARGET): the built DLL goes out lean. Its debug
# information and its symbol table move into <file>.debug beside it, which the
# DLL names in its .gnu_debuglink section (with a checksum), so a debugger
# still finds them; and its sections are aligned in the file for a mapping
# load (below).
function(qz_ship_without_debug_info target)
    set(file $<TARGET_FILE:${target}>)
    # The symbol file is a by-product of the link, so that a clean removes it
    # too. A by-product may not name the target in an expression, so its path
    # is spelled from the target's properties, which are set before this call.
    get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    get_target_property(name ${target} OUTPUT_NAME)
    get_target_property(prefix ${target} PREFIX)
    if(NOT dir)
        message(FATAL_ERROR "qz_ship_without_debug_info(${target}): no runtime output directory")
    endif()
    if(NOT name)
        set(name ${target})
    endif()
    if(prefix STREQUAL "prefix-NOTFOUND")
        set(prefix ${CMAKE_SHARED_LIBRARY_PREFIX})
    endif()
    set(symbols ${dir}/${prefix}${name}${CMAKE_SHARED_LIBRARY_SUFFIX}.debug)
    # Sections at page boundaries in the file let the loader map the image
    # instead of copying every section into place.
    target_link_options(${target} PRIVATE -Wl,--file-alignment,0x1000)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${symbols}
        COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${symbols} ${file}
        BYPRODUCTS ${symbols}
        VERBATIM)
endfunction()
