# The engine for programs of their own: the target Quorvel3D::Quorvel3D, reached through
# add_subdirectory of this tree or through find_package(Quorvel3D CONFIG) after
# `cmake --install`. It carries the include folder, the libraries the engine needs and the
# rule that both libraries link as whole archives.
if(NOT TARGET quorvel)
  return()
endif()
add_library(quorvel3d INTERFACE)
set_target_properties(quorvel3d PROPERTIES EXPORT_NAME Quorvel3D)
target_link_libraries(quorvel3d INTERFACE $<BUILD_INTERFACE:${QUORVEL_LINK_ENGINE}>
  $<INSTALL_INTERFACE:$<LINK_LIBRARY:WHOLE_ARCHIVE,Quorvel3D::Engine>>)
add_library(Quorvel3D::Quorvel3D ALIAS quorvel3d)
# The engine's headers are third-party code to a program, as they are when installed (an
# imported target's): their warnings do not enter the program's build.
target_include_directories(quorvel3d SYSTEM INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
# An engine built under sanitizers calls into their run-times: a program links them, and its
# own code is instrumented alike, so that it runs under them as the engine's tests do.
target_compile_options(quorvel3d INTERFACE ${QUORVEL_SANITIZER_COMPILE_OPTIONS})
target_link_options(quorvel3d INTERFACE ${QUORVEL_SANITIZER_LINK_OPTIONS})

if(NOT QUORVEL_INSTALL)
  return()
endif()
set(QUORVEL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvel3D)
install(TARGETS quorvel_framework quorvel quorvel3d EXPORT Quorvel3DTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Below one folder of their own: the headers name each other from the engine's root
# ("framework/...", "lib/..."), which must not meet a program's own folders of those names.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/framework ${PROJECT_SOURCE_DIR}/lib
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvel3d FILES_MATCHING PATTERN "*.h")
install(EXPORT Quorvel3DTargets NAMESPACE Quorvel3D:: DESTINATION ${QUORVEL_PACKAGE_DIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/Quorvel3DConfig.cmake ${CMAKE_CURRENT_LIST_DIR}/FormResources.cmake
  DESTINATION ${QUORVEL_PACKAGE_DIR})
