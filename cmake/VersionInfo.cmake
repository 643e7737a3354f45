# The version table of the running program, generated from the project version.
string(TIMESTAMP SONAVI_RELEASE "%Y-%m-%d %H:%M:%S")
set(SONAVI_COMPANY "Kelvane")
set(SONAVI_INTERNAL_NAME "Sonavi")
set(SONAVI_PRODUCT_NAME "Sonavi")
# The update check fetches <web>version.txt, so the address ends with "/".
set(SONAVI_WEB "https://kelvane.example/Sonavi/" CACHE STRING "Base address of the program's folder on the web site")
# Build folders made before the check required https cached a plain-http default.
if(SONAVI_WEB STREQUAL "http://kelvane.example/Sonavi/")
  set(SONAVI_WEB "https://kelvane.example/Sonavi/" CACHE STRING "Base address of the program's folder on the web site" FORCE)
endif()
# Only for a local test server: lets the update check use plain http.
option(SONAVI_WEB_ALLOW_HTTP "Allow the update check over plain http" OFF)
if(SONAVI_WEB_ALLOW_HTTP)
  set(SONAVI_WEB_ALLOW_HTTP_VALUE true)
else()
  set(SONAVI_WEB_ALLOW_HTTP_VALUE false)
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/VersionTable.h.in
               ${CMAKE_BINARY_DIR}/generated/VersionTable.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
