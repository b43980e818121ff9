# Fails when PROGRAM needs gRPC or protobuf when it loads: they belong in the
# Xray API module, which the client loads at its first connection.
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "NEEDED[^\n]*(grpc|protobuf|absl|upb)[^\n]*" needed "${dynamic}")
if(needed)
  message(FATAL_ERROR "${PROGRAM} loads at start:\n${needed}")
endif()
