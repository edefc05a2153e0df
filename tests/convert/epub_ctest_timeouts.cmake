# The tests that run epubcheck start several JVMs at once: they get more time
# than the default and tell ctest how many processors they keep busy.
set_tests_properties(
  EpubCheck.PackagesPassEpubcheckAndXmllint
  ExportEpub.EveryCommandWritesAPackageReadingSystemsAccept
  ExportBooks.TheGuideBookAndEveryTemplateExportAsPdfDocxRtfAndEpub
  PROPERTIES TIMEOUT 900 PROCESSORS 4)
# Ace by DAISY starts a browser, epubcheck a JVM: one book, two processors.
set_tests_properties(
  EpubReading.TheNovelPassesAceAndEpubcheck
  PROPERTIES TIMEOUT 600 PROCESSORS 2)
