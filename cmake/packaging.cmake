# Installation and packages.
#
# `cmake --install <build>` puts the program (kelpvisor, the guest tool
# floppyio for guest images, and kelpvisor-log-report for the logs tasks
# send back), the man page and the documentation in the
# usual places under the prefix: bin/, share/man/man1/, share/doc/kelpvisor/.
# The stand-ins for VirtualBox and the client are a separate component,
# installed only on request (`--component standins`) into
# libexec/kelpvisor/, never onto the search path: the stand-in VBoxManage
# must not shadow a real VirtualBox.
#
# `cpack` (run in the build directory) makes a .deb and a .tar.gz of the
# default installation; the .deb's library dependencies are worked out by
# dpkg-shlibdeps.
include(GNUInstallDirs)

# The version is kept in one place, the program's build_info.h.
file(STRINGS ${PROJECT_SOURCE_DIR}/wrapper/build_info.h version_lines REGEX "^constexpr int KELPVISOR_")
foreach(line ${version_lines})
  string(REGEX MATCH "KELPVISOR_([A-Z_]+) = ([0-9]+)" _ "${line}")
  set(kelp_version_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
set(KELP_VERSION "${kelp_version_MAJOR_VERSION}.${kelp_version_MINOR_VERSION}.${kelp_version_RELEASE}")

install(TARGETS kelpvisor floppyio kelpvisor-log-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kelpvisor)
install(FILES ${PROJECT_SOURCE_DIR}/man/kelpvisor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT kelpvisor)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/docs/job-file.md
              ${PROJECT_SOURCE_DIR}/docs/guest-protocol.md
              ${PROJECT_SOURCE_DIR}/docs/exit-statuses.md
              ${PROJECT_SOURCE_DIR}/docs/troubleshooting.md
              ${PROJECT_SOURCE_DIR}/docs/floppyio.md
              ${PROJECT_SOURCE_DIR}/docs/binaries.md
              ${PROJECT_SOURCE_DIR}/docs/log-report.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT kelpvisor)
install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/guest-task-job.xml
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT kelpvisor)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/docs/examples/guest-task.sh
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT kelpvisor)

set(kelp_standin_dir ${CMAKE_INSTALL_LIBEXECDIR}/kelpvisor)
install(TARGETS VBoxManage RUNTIME DESTINATION ${kelp_standin_dir}/vbox-standin
        COMPONENT standins EXCLUDE_FROM_ALL)
install(TARGETS velix-client example-app RUNTIME DESTINATION ${kelp_standin_dir}
        COMPONENT standins EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/docs/vbox-standin.md ${PROJECT_SOURCE_DIR}/docs/velix-client.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT standins EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME kelpvisor)
set(CPACK_PACKAGE_VERSION ${KELP_VERSION})
set(CPACK_PACKAGE_VENDOR "kelpvisor project")
set(CPACK_PACKAGE_CONTACT "kelpvisor maintainers <maintainers@kelpvisor.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "runs volunteer-computing tasks inside VirtualBox virtual machines")
set(CPACK_PACKAGE_DESCRIPTION
    "kelpvisor is the application a volunteer-computing project hands to the VELIX client for tasks that run in a virtual machine: it builds the task's VM through VBoxManage, reports CPU time and progress, checkpoints with snapshots and exchanges files with the guest. The package also holds floppyio, the guest's end of the floppy channel, for guest images, and kelpvisor-log-report, which tells from the logs that tasks send back how they ended.")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)
if(KELP_M32)
  set(kelp_package_arch i386)
else()
  set(kelp_package_arch amd64)
endif()
set(CPACK_PACKAGE_FILE_NAME "kelpvisor_${KELP_VERSION}_${kelp_package_arch}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${kelp_package_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "virtualbox")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
