# Installation and the Debian package. The same rules serve `cmake --install`
# and the package (cpack installs into a staging root under /usr); a new kind
# of file gets its own install() block below, and lintian, run by
# scripts/check_package.sh, says whether Debian accepts where it went.
include(GNUInstallDirs)

set(CORVA_HOMEPAGE https://corvalink.org)
set(CORVA_SCREENSHOT_URL ${CORVA_HOMEPAGE}/screenshots)
set(CORVA_MAINTAINER "Corvalink developers <dev@corvalink.invalid>")
# Files made from templates at configure time, and compressed at build time.
set(CORVA_INSTALL_GEN ${PROJECT_BINARY_DIR}/install)
file(MAKE_DIRECTORY ${CORVA_INSTALL_GEN}/gz)

# Debian wants man pages and changelogs compressed with gzip -9n (no name or
# time stamp inside, so two builds give the same bytes).
# corva_install_gzipped(FILE DESTINATION) compresses FILE at build time and
# installs FILE.gz into DESTINATION.
add_custom_target(corva_gzipped ALL)
function(corva_install_gzipped file destination)
  get_filename_component(name ${file} NAME)
  set(gz ${CORVA_INSTALL_GEN}/gz/${name}.gz)
  add_custom_command(OUTPUT ${gz} COMMAND gzip -9n -c ${file} > ${gz} DEPENDS ${file} VERBATIM)
  target_sources(corva_gzipped PRIVATE ${gz})
  install(FILES ${gz} DESTINATION ${destination})
endfunction()

# Programs.
foreach(program corvatool jackprompt corvactl plcsim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The desktop entry, its icons and the AppStream metainfo, all named by the
# application id.
if(TARGET corvatool)
  foreach(template corvatool.desktop corvatool.metainfo.xml)
    string(REPLACE corvatool ${CORVA_APP_ID} generated ${template})
    configure_file(${PROJECT_SOURCE_DIR}/src/ui/${template}.in ${CORVA_INSTALL_GEN}/${generated} @ONLY)
  endforeach()
  install(FILES ${CORVA_INSTALL_GEN}/${CORVA_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CORVA_INSTALL_GEN}/${CORVA_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/src/ui/icons/corvatool-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${CORVA_APP_ID}.png)
  endforeach()
endif()

# The man pages as cmake/version.cmake generated them, with the version filled in.
foreach(page corvatool.1 jackprompt.1 plcsim.1 corvactl.1)
  corva_install_gzipped(${CORVA_MAN_DIR}/${page} ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
# The shell completions the build made from corvactl's option table.
install(FILES ${CORVA_COMPLETION_DIR}/corvactl.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME corvactl)
install(FILES ${CORVA_COMPLETION_DIR}/_corvactl
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${CORVA_COMPLETION_DIR}/corvactl.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The license and the changelog (one entry, for this version) in Debian's forms.
execute_process(COMMAND date -u -R -d "${CORVA_RELEASE_DATE} 12:00:00"
                OUTPUT_VARIABLE CORVA_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${CORVA_INSTALL_GEN}/changelog @ONLY)
corva_install_gzipped(${CORVA_INSTALL_GEN}/changelog ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The documentation the window's F1 and About page open.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/SECURITY.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/sim/scenarios/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/corvalink/scenarios FILES_MATCHING PATTERN "*.json")

# The one program with a capability: corvalink-wire, beside the others' bin
# directory in libexec (the front ends find it there from their own path). It
# is shipped 0755 without a capability; a root `cmake --install` straight onto
# the system, like the package's postinst, creates the system group
# corvalink, makes the helper root:corvalink 0750 and grants it CAP_NET_RAW,
# so only members of the group (and root) may use the adapters. corvatool and
# corvactl stay plain 0755 files with no capability.
install(TARGETS corvalink-wire RUNTIME DESTINATION ${CORVA_WIRE_LIBEXEC_DIR})
install(CODE "set(CORVA_WIRE_INSTALLED \"\${CMAKE_INSTALL_PREFIX}/${CORVA_WIRE_LIBEXEC_DIR}/corvalink-wire\")")
install(CODE [[
  if(NOT DEFINED ENV{DESTDIR} OR "$ENV{DESTDIR}" STREQUAL "")
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(uid STREQUAL "0")
      execute_process(COMMAND getent group corvalink RESULT_VARIABLE missing OUTPUT_QUIET)
      if(NOT missing EQUAL 0)
        execute_process(COMMAND addgroup --system corvalink RESULT_VARIABLE rc OUTPUT_QUIET)
        if(NOT rc EQUAL 0)
          execute_process(COMMAND groupadd --system corvalink RESULT_VARIABLE rc)
        endif()
      endif()
      execute_process(COMMAND chown root:corvalink "${CORVA_WIRE_INSTALLED}" RESULT_VARIABLE rc1)
      execute_process(COMMAND chmod 0750 "${CORVA_WIRE_INSTALLED}" RESULT_VARIABLE rc2)
      execute_process(COMMAND setcap cap_net_raw+ep "${CORVA_WIRE_INSTALLED}" RESULT_VARIABLE rc3)
      if(rc1 EQUAL 0 AND rc2 EQUAL 0 AND rc3 EQUAL 0)
        message(STATUS "${CORVA_WIRE_INSTALLED}: root:corvalink 0750, cap_net_raw+ep; "
                       "members of the group corvalink may use the adapters")
      else()
        message(WARNING "could not restrict ${CORVA_WIRE_INSTALLED} to the group corvalink "
                        "or grant it CAP_NET_RAW; see README (Using real adapters)")
      endif()
    else()
      message(STATUS "Not root: ${CORVA_WIRE_INSTALLED} has no capability; see README")
    endif()
  endif()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${CORVA_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configure and watch a home powerline network")
set(CPACK_PACKAGE_DESCRIPTION [=[
Corvalink configures and watches a home powerline network: Ethernet carried
over the mains wiring. It finds the powerline adapter attached to this
computer, scans the wiring for the other stations and shows each one's data
rate and an overall link quality. It sets the network password of the local
adapter and pushes it to the remote adapters, registered by the device
password printed on each.

This package contains:
 - corvatool: the desktop window (Qt);
 - corvactl: the same utility on the command line, for scripts;
 - jackprompt: a small window asking to plug the adapter in;
 - plcsim: a simulated powerline network on an Ethernet interface.

The programs talk to the adapters with raw Ethernet management frames
through a small helper, /usr/libexec/corvalink/corvalink-wire, the only
program with a capability (CAP_NET_RAW). It may be run by members of the
system group corvalink, which the package creates: add a user with
"usermod -aG corvalink USER" and log in again.]=])
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${CORVA_HOMEPAGE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin, adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/postinst
                                       ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package carries no debug information: cpack strips the programs.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

# The monitor as a system service, installed but not enabled, with its bin
# directory filled in at install time (cmake --install --prefix, the package's
# /usr); and the commented example of its settings, /etc/default/corvalink.
install(CODE "
  set(CORVA_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/src/cli/service/corvalink-monitor.service.in\"
                 \"${PROJECT_BINARY_DIR}/service/corvalink-monitor.service\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/service/corvalink-monitor.service
              ${PROJECT_SOURCE_DIR}/src/cli/service/corvalink-monitor.socket
        DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/src/cli/service/corvalink.default
        DESTINATION ${CMAKE_INSTALL_DATADIR}/corvalink)
# Prometheus alerting rules for the monitor's metrics.
install(FILES ${PROJECT_SOURCE_DIR}/src/cli/service/corvalink-rules.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/corvalink)
