# cmake -DOPENSSL=... -DOSSLSIGNCODE=... -DINPUT=program.exe -DOUTPUT=dir -P make_trust_fixtures.cmake
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "trust fixtures: ${ARGN} failed: ${err}")
  endif()
endfunction()

run(${OPENSSL} req -x509 -newkey rsa:2048 -nodes -days 2 -keyout ${OUTPUT}/key.pem -out ${OUTPUT}/cert.pem
    -subj "/CN=Tandril Test Signing/O=Tandril Test Publisher" -addext "extendedKeyUsage=codeSigning")
file(COPY_FILE ${INPUT} ${OUTPUT}/unsigned.exe)
run(${OSSLSIGNCODE} sign -certs ${OUTPUT}/cert.pem -key ${OUTPUT}/key.pem -h sha256 -in ${INPUT} -out ${OUTPUT}/signed.exe)
# Two bytes in the code section change: the signed digest no longer matches.
file(COPY_FILE ${OUTPUT}/signed.exe ${OUTPUT}/tampered.exe)
run(sh -c "printf 'XY' | dd of='${OUTPUT}/tampered.exe' bs=1 seek=8192 conv=notrunc")
file(REMOVE ${OUTPUT}/key.pem)
