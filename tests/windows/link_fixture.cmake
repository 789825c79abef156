# Windows has no way to make a link under Wine, but Wine shows a Unix
# symbolic link to a folder as a reparse point (a link to a file it does not
# show at all): made here, on the build machine, one folder per test that
# needs one, each with a link "ext" to a shared "outside" folder whose files
# must survive every test.
# Run as: cmake -DDIR=<folder> -P link_fixture.cmake
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/outside/sub)
file(WRITE ${DIR}/outside/keep.txt "keep")
file(WRITE ${DIR}/outside/sub/keep.txt "keep")
foreach(name folders tree entry program removal state)
  file(MAKE_DIRECTORY ${DIR}/${name}/game)
  file(CREATE_LINK ${DIR}/outside ${DIR}/${name}/game/ext SYMBOLIC)
  file(WRITE ${DIR}/${name}/game/own.txt "ours")
  file(WRITE ${DIR}/${name}/game/data/own.txt "ours")
endforeach()
# A state folder that leads outside the install folder.
foreach(name removal state)
  file(CREATE_LINK ${DIR}/outside ${DIR}/${name}/game/.quillmarsh SYMBOLIC)
endforeach()
