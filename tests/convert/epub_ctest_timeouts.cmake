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
# The LibreOffice checks: the first makes the build's profile while the others
# wait for it, and a busy machine slows every start.
set_tests_properties(
  ExportBooksLibreOffice.GuideBookAndATemplateOpenWithTheirPageSizeAndNumbers
  RtfPublisher.LibreOfficeSetsTheRtfOnTheLayoutsPageWithNumbers
  DocxLibreOffice.BookOpensWithPageSizeHeadsAndNumbers
  DocxLibreOffice.EveryPageAfterAChapterOpenerHasItsHeadAndNumber
  HtmlBookFormats.EverySixKeepsTheStructure
  DocxLibreOffice.TitlePageOnARectoCopyrightOnItsBackContentsNumberedOnUpdate
  RtfPublisher.LibreOfficeSetsTheFrontMatterAsInPrintAndFindsTheHeadings
  OrderedLists.TheDocxNumbersEachListFromItsStartInItsFormat
  PROPERTIES TIMEOUT 600)
