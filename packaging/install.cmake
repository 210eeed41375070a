# What `cmake --install` puts where, the CMake package and pkg-config files that let other
# projects find the install tree, and the Debian package of `make package`. Paths inside the
# tree are relative (run paths, package files), so an install tree may be moved.
include(CMakePackageConfigHelpers)

set(KV_SOVERSION 3)
# The libraries a program or a caller of the API loads at run time, and the public ones
# among them, whose headers, CMake targets and pkg-config files are installed.
set(KV_RUNTIME_LIBRARIES oslib loglib cmdlib approxlib neurolib modelapi celladdin)
set(KV_PUBLIC_LIBRARIES modelapi celladdin)
set(KV_PROGRAMS evaltool fittool studytool designtool cmdconvert exprcalc)

install(TARGETS ${KV_RUNTIME_LIBRARIES} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ${KV_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/modelapi/include/modelapi/modelapi.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/modelapi)
install(FILES ${PROJECT_SOURCE_DIR}/celladdin/include/celladdin/celladdin.h
              ${PROJECT_SOURCE_DIR}/celladdin/include/celladdin/hostapi.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/celladdin)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NOTICE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The example model as the binary status file the programs read, made from its text form,
# and the C example of the README, evaluating it.
set(KV_EXAMPLE_MODEL ${PROJECT_BINARY_DIR}/share/examples/plate.rss)
add_custom_command(OUTPUT ${KV_EXAMPLE_MODEL}
  COMMAND cmdconvert ${PROJECT_SOURCE_DIR}/examples/plate/model.txt ${KV_EXAMPLE_MODEL}
  DEPENDS cmdconvert ${PROJECT_SOURCE_DIR}/examples/plate/model.txt
  COMMENT "Converting the example model to a status file")
add_custom_target(example_model ALL DEPENDS ${KV_EXAMPLE_MODEL})
install(FILES ${KV_EXAMPLE_MODEL} ${PROJECT_SOURCE_DIR}/examples/plate/points.txt
              ${PROJECT_SOURCE_DIR}/examples/c/evaluate.c
        DESTINATION ${CMAKE_INSTALL_DATADIR}/respsurf/examples)

# What make builds, and make install and make package need built: every target the install
# tree holds, and no test. Only where this project is the one being built, so that the name
# cannot clash with a target of a project that includes it.
if(PROJECT_IS_TOP_LEVEL)
  add_custom_target(toolkit)
  add_dependencies(toolkit programs)
  if(TARGET respsurf_core)
    add_dependencies(toolkit respsurf_core)
  endif()
endif()

# find_package(respsurf CONFIG): imported targets respsurf::modelapi and respsurf::celladdin.
set(KV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/respsurf)
file(RELATIVE_PATH KV_CONFIG_TO_PREFIX /prefix/${KV_CMAKE_DIR} /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/respsurfConfig.cmake.in ${PROJECT_BINARY_DIR}/package/respsurfConfig.cmake
               @ONLY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/respsurfConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/respsurfConfig.cmake
              ${PROJECT_BINARY_DIR}/package/respsurfConfigVersion.cmake
        DESTINATION ${KV_CMAKE_DIR})

# pkg-config: respsurf-modelapi and respsurf-celladdin.
file(RELATIVE_PATH KV_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
set(KV_PC_DESCRIPTION_modelapi "Loading, fitting and evaluating response-surface models from C and C++")
set(KV_PC_DESCRIPTION_celladdin "Spreadsheet add-in functions over response-surface models")
foreach(KV_PC_LIBRARY ${KV_PUBLIC_LIBRARIES})
  set(KV_PC_DESCRIPTION ${KV_PC_DESCRIPTION_${KV_PC_LIBRARY}})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/respsurf-library.pc.in
                 ${PROJECT_BINARY_DIR}/package/respsurf-${KV_PC_LIBRARY}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/respsurf-${KV_PC_LIBRARY}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# In a build that includes this project (add_subdirectory, FetchContent) the same names.
foreach(library ${KV_PUBLIC_LIBRARIES})
  add_library(respsurf::${library} ALIAS ${library})
endforeach()

# make package: a Debian package of the install tree under /usr, its dependencies on
# system libraries found by dpkg-shlibdeps.
if(PROJECT_IS_TOP_LEVEL)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME respsurf)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "The respsurf authors")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Response-surface models: fit, save and evaluate them anywhere")
  set(CPACK_PACKAGE_DESCRIPTION
      "Fits Kriging, radial basis, k-nearest, formula and neural-network models to samples, keeps each in a status file, and evaluates it from the command line (evaltool, fittool), from C and C++ programs (libmodelapi) and from a spreadsheet (libcelladdin).")
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The project answers for its package as a whole, as the licence names it.
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The respsurf authors")
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The programs and libraries need none of these; the Python package does.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy, python3-sklearn")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-dask, python3-distributed, python3-pandas")
  include(CPack)
endif()
