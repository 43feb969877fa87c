# cmake -DQZ_SOURCE_DIR=... -DQZ_CXX=... -DQZ_WORK=... -P ServiceKeyLiteral.cmake
# The service key's literal in the generated settings header is the key itself,
# byte for byte, and compiles with the project's warnings as errors, for keys
# full of what a C literal treats specially: trigraphs, double quotes and
# backslashes. Each key goes through the real header template and the
# cross compiler, once as the build compiles and once with trigraphs on.
include(${QZ_SOURCE_DIR}/cmake/QzCommon.cmake)

function(check_key name key)
    set(dir ${QZ_WORK}/${name})
    file(MAKE_DIRECTORY ${dir})
    qz_c_string_literal(QZ_TELEMETRY_SERVICE_KEY_LITERAL "${key}")
    set(QZ_TELEMETRY_SERVICE_HOST "telemetry.example")
    configure_file(${QZ_SOURCE_DIR}/Panorel/QZLauncher/TelemetryServiceSettings.h.in
                   ${dir}/TelemetryServiceSettings.h @ONLY)

    string(HEX "${key}" hex)
    string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
    string(CONFIGURE [=[#include "TelemetryServiceSettings.h"
constexpr char kKey[] = QZ_TELEMETRY_SERVICE_KEY;
constexpr unsigned char kExpected[] = {@bytes@};
constexpr bool SameBytes()
{
    if (sizeof kKey != sizeof kExpected + 1 || kKey[sizeof kExpected] != '\0')
        return false;
    for (unsigned i = 0; i < sizeof kExpected; ++i)
        if (static_cast<unsigned char>(kKey[i]) != kExpected[i])
            return false;
    return true;
}
static_assert(SameBytes(), "the literal is not the key");
]=] check @ONLY)
    file(WRITE ${dir}/check.cpp "${check}")
    foreach(mode "" "-trigraphs")
        execute_process(COMMAND ${QZ_CXX} -std=c++17 -Wall -Wextra -Werror ${mode} -fsyntax-only -I${dir}
                                ${dir}/check.cpp
                        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            message(SEND_ERROR "key ${name} ${mode}: the literal does not compile to the key\n${output}")
        endif()
    endforeach()
endfunction()

check_key(trigraphs [=[Tri??=graph??/key??'x??(y??)z??!]=])
check_key(quotes_and_backslashes [=[quote"back\slash??<??>??-end\"?!]=])
check_key(plain [=[QZLauncherDevelopmentServiceKey1]=])
