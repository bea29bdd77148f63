# find_package(Keldo) gives the targets Keldo::KeldoDll, Keldo::Melko and Keldo::KeldoAPI.
include(CMakeFindDependencyMacro)
find_dependency(Qt5 5.15 COMPONENTS Core)
include("${CMAKE_CURRENT_LIST_DIR}/KeldoTargets.cmake")
