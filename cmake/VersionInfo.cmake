# The version table of the running program, generated from the project version.
string(TIMESTAMP SONAVI_RELEASE "%Y-%m-%d %H:%M:%S")
set(SONAVI_COMPANY "Kelvane")
set(SONAVI_INTERNAL_NAME "Sonavi")
set(SONAVI_PRODUCT_NAME "Sonavi")
set(SONAVI_WEB "http://kelvane.example/Sonavi/" CACHE STRING "Base address of the program's folder on the web site")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/VersionTable.h.in
               ${CMAKE_BINARY_DIR}/generated/VersionTable.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
