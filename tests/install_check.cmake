# Installs the build into a fresh prefix and checks that the programs, the
# manual pages and the examples are there.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(file bin/zavor bin/zavor-sim bin/zavor-decode bin/zavor-demod bin/zavor-mod
             share/man/man1/zavor.1 share/man/man1/zavor-sim.1 share/man/man1/zavor-decode.1
             share/man/man1/zavor-demod.1 share/man/man1/zavor-mod.1 share/zavor/examples/ZAVOR.CFG
             share/zavor/examples/zavor.2ln share/zavor/examples/sample.cap
             share/zavor/examples/1990/ZAVOR.CFG share/zavor/examples/1990/zavor.2ln)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The manual pages carry the project's version, as the programs do.
foreach(page zavor zavor-sim zavor-decode zavor-demod zavor-mod)
  file(STRINGS ${PREFIX}/share/man/man1/${page}.1 title LIMIT_COUNT 1)
  if(NOT title MATCHES "\"zavor ${VERSION}\"")
    message(FATAL_ERROR "${page}.1 does not name version ${VERSION}: ${title}")
  endif()
endforeach()
# The installed README's commands run the installed programs, not those of
# a build tree.
file(STRINGS ${PREFIX}/share/doc/zavor/README.md build_commands REGEX "^ *build/tools/")
if(build_commands)
  message(FATAL_ERROR "README.md runs programs of the build tree: ${build_commands}")
endif()
