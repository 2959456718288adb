# Installable, exported package: find_package(ivracore) gives ivracore::ivracore.
# The programs come along: `ivra`, and `ivra-server` with its sample catalogue
# in share/ivra/sample (where an installed ivra-server looks for it).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(_ivra_targets ivra_platform ivra_common ivra_theme ivracore ivra_extensions ivra_build_settings ivra_options)
if(TARGET corelib)
  list(APPEND _ivra_targets corelib)
endif()
install(TARGETS ${_ivra_targets} EXPORT ivracoreTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(_ivra_program ivra ivra-server)
  if(TARGET ${_ivra_program})
    install(TARGETS ${_ivra_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET ivra-server)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/server/sample/ DESTINATION ${CMAKE_INSTALL_DATADIR}/ivra/sample)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(FILES ${CMAKE_BINARY_DIR}/generated/BuildSettings.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ivracoreTargets NAMESPACE ivracore:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ivracore)
file(WRITE ${CMAKE_BINARY_DIR}/ivracoreConfig.cmake.in [=[
@PACKAGE_INIT@
include(CMakeFindDependencyMacro)
find_dependency(PkgConfig)
pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
find_dependency(nlohmann_json)
find_dependency(pugixml)
find_dependency(OpenSSL)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/ivracoreTargets.cmake")
]=])
configure_package_config_file(${CMAKE_BINARY_DIR}/ivracoreConfig.cmake.in
  ${CMAKE_BINARY_DIR}/ivracoreConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ivracore)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ivracoreConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ivracoreConfig.cmake ${CMAKE_BINARY_DIR}/ivracoreConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ivracore)
