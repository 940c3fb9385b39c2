# Fixtures of the trust tests, made after each link of the test program: copies
# of it unsigned, Authenticode-signed with a throw-away self-signed certificate
# (organisation "Tandril Test Publisher"), and signed then altered. Without
# openssl and osslsigncode on the build machine the trust tests skip.
find_program(TANDRIL_OPENSSL_PROGRAM openssl)
find_program(TANDRIL_OSSLSIGNCODE osslsigncode)
if(TANDRIL_OPENSSL_PROGRAM AND TANDRIL_OSSLSIGNCODE)
  add_custom_command(TARGET tandril_windows_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOPENSSL=${TANDRIL_OPENSSL_PROGRAM} -DOSSLSIGNCODE=${TANDRIL_OSSLSIGNCODE}
            -DINPUT=$<TARGET_FILE:tandril_windows_tests> -DOUTPUT=$<TARGET_FILE_DIR:tandril_windows_tests>/trust-fixtures
            -P ${CMAKE_CURRENT_LIST_DIR}/make_trust_fixtures.cmake
    VERBATIM)
else()
  message(STATUS "openssl or osslsigncode not found: the Windows trust tests will skip")
endif()
