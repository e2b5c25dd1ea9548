# Every library comes from the distribution's packages (scripts/deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost REQUIRED COMPONENTS program_options)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(ODBC REQUIRED IMPORTED_TARGET odbc)
pkg_check_modules(MEMCACHED REQUIRED IMPORTED_TARGET libmemcached)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)

add_library(quorl_deps INTERFACE)
add_library(QUORL::deps ALIAS quorl_deps)
target_link_libraries(quorl_deps INTERFACE
  Threads::Threads ZLIB::ZLIB OpenSSL::SSL OpenSSL::Crypto Boost::program_options
  PkgConfig::SYSTEMD PkgConfig::ODBC PkgConfig::MEMCACHED PkgConfig::CRYPTOPP
  PkgConfig::JSONCPP PkgConfig::PUGIXML ${CMAKE_DL_LIBS})
# Headers are included by their folder: #include "CommonL/Log.h".
target_include_directories(quorl_deps INTERFACE ${CMAKE_SOURCE_DIR})
