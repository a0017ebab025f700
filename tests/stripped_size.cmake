# Fails when LIB, stripped as a release strips it, is larger than MAX bytes.
#
#   cmake -DOBJCOPY=PROGRAM -DLIB=FILE -DOUT=FILE -DMAX=BYTES -P stripped_size.cmake
execute_process(COMMAND "${OBJCOPY}" --strip-all "${LIB}" "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJCOPY} --strip-all ${LIB} failed")
endif()
file(SIZE "${OUT}" size)
message("${LIB}, stripped: ${size} bytes (the limit: ${MAX})")
if(size GREATER MAX)
    message(FATAL_ERROR "the stripped library is ${size} bytes, over the limit of ${MAX}")
endif()
