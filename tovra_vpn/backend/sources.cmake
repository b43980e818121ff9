# Sources of the backend target (tovra_backend), listed by hand so that the
# application base's folder globs can leave them out.
set(TOVRA_BACKEND_SOURCES
  ${CMAKE_SOURCE_DIR}/tovra_vpn/data/datasources/remote/api_client.cpp
  ${CMAKE_SOURCE_DIR}/tovra_vpn/data/datasources/remote/api_client.h
  ${CMAKE_SOURCE_DIR}/tovra_vpn/data/datasources/remote/backend_config.cpp
  ${CMAKE_SOURCE_DIR}/tovra_vpn/data/datasources/remote/backend_config.h
  ${CMAKE_SOURCE_DIR}/tovra_vpn/data/datasources/remote/http_client.cpp
  ${CMAKE_SOURCE_DIR}/tovra_vpn/data/datasources/remote/http_client.h
  ${CMAKE_SOURCE_DIR}/tovra_vpn/data/datasources/remote/http_error.cpp
  ${CMAKE_SOURCE_DIR}/tovra_vpn/data/datasources/remote/http_error.h
  ${CMAKE_SOURCE_DIR}/tovra_vpn/data/datasources/remote/http_response.h
  ${CMAKE_SOURCE_DIR}/tovra_vpn/data/datasources/remote/json_fields.cpp
  ${CMAKE_SOURCE_DIR}/tovra_vpn/data/datasources/remote/json_fields.h
)
