# The tests that run epubcheck start several JVMs at once: they get more time
# than the default and tell ctest how many processors they keep busy.
set_tests_properties(
  EpubCheck.PackagesPassEpubcheckAndXmllint
  ExportEpub.EveryCommandWritesAPackageReadingSystemsAccept
  ExportBooks.TheGuideBookAndEveryTemplateExportAsPdfDocxRtfAndEpub
  PROPERTIES TIMEOUT 900 PROCESSORS 4)
