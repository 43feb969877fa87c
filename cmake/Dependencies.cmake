# GoogleTest from Debian's source tree, built with the cross compiler.
set(QZ_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(QZ_BUILD_TESTS)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(${QZ_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# nlohmann json is header only; expose just its folder, not the host's /usr/include.
set(QZ_NLOHMANN_DIR /usr/include/nlohmann CACHE PATH "nlohmann json headers")
set(_qz_nl ${CMAKE_BINARY_DIR}/deps/include)
file(MAKE_DIRECTORY ${_qz_nl})
if(NOT EXISTS ${QZ_NLOHMANN_DIR}/json.hpp)
    message(WARNING "nlohmann json not found in ${QZ_NLOHMANN_DIR}: run scripts/setup.sh")
endif()
# Made afresh each time, so a link made before the package was installed is mended.
file(REMOVE ${_qz_nl}/nlohmann)
file(CREATE_LINK ${QZ_NLOHMANN_DIR} ${_qz_nl}/nlohmann SYMBOLIC)
add_library(qz_nlohmann_json INTERFACE)
target_include_directories(qz_nlohmann_json SYSTEM INTERFACE ${_qz_nl})
add_library(nlohmann_json::nlohmann_json ALIAS qz_nlohmann_json)

# tinyxml2 from Debian's source package, unpacked by scripts/setup.sh. Built
# only for the targets that link it (the utility library's manifest reading).
set(QZ_TINYXML2_DIR ${CMAKE_SOURCE_DIR}/.deps/tinyxml2 CACHE PATH "tinyxml2 source tree")
if(EXISTS ${QZ_TINYXML2_DIR}/tinyxml2.cpp)
    add_library(tinyxml2 STATIC EXCLUDE_FROM_ALL ${QZ_TINYXML2_DIR}/tinyxml2.cpp)
    target_include_directories(tinyxml2 SYSTEM PUBLIC ${QZ_TINYXML2_DIR})
    add_library(tinyxml2::tinyxml2 ALIAS tinyxml2)
else()
    message(FATAL_ERROR "tinyxml2 source not found in ${QZ_TINYXML2_DIR}: run scripts/setup.sh")
endif()
