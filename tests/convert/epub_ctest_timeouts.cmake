# The tests that run epubcheck start several JVMs at once: they get more time
# than the default and tell ctest how many processors they keep busy.
foreach(name
    EpubCheck.PackagesPassEpubcheckAndXmllint
    ExportEpub.EveryCommandWritesAPackageReadingSystemsAccept
    ExportBooks.TheGuideBookAndEveryTemplateExportAsPdfDocxRtfAndEpub)
  if(TEST "${name}")
    set_tests_properties("${name}" PROPERTIES TIMEOUT 900 PROCESSORS 4)
  endif()
endforeach()
