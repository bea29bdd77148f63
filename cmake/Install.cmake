include(CMakePackageConfigHelpers)

set(libraries KeldoDll Melko KeldoAPI)
set(headers ${CMAKE_INSTALL_INCLUDEDIR}/keldo)
set(package ${CMAKE_INSTALL_LIBDIR}/cmake/Keldo)

foreach(library ${libraries})
  add_library(Keldo::${library} ALIAS ${library})
  target_compile_features(${library} PUBLIC cxx_std_20)
  # Each library names its public headers from its own folder.
  get_target_property(folder ${library} SOURCE_DIR)
  get_target_property(files ${library} PUBLIC_HEADER)
  list(TRANSFORM files PREPEND ${folder}/)
  set_target_properties(${library} PROPERTIES PUBLIC_HEADER "${files}" INSTALL_RPATH $ORIGIN)
endforeach()

install(TARGETS ${libraries} EXPORT KeldoTargets
  PUBLIC_HEADER DESTINATION ${headers} INCLUDES DESTINATION ${headers})
install(TARGETS scaleprobe)
install(EXPORT KeldoTargets NAMESPACE Keldo:: DESTINATION ${package})

write_basic_package_version_file(KeldoConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES cmake/KeldoConfig.cmake ${PROJECT_BINARY_DIR}/KeldoConfigVersion.cmake
  DESTINATION ${package})
