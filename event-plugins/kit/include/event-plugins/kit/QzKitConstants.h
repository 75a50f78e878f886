// The exported identifiers and keys the kit and its plug-ins compare and read (declared here,
// defined once per bundle). The device-monitor names are used through
// monitoring-common/QzDeviceMonitorConstants.h, whose C++ constants carry the same texts.
#pragma once

extern "C" {

// Compare these by content, for example with strcmp or through a std::string_view: == between two
// const char* values compares addresses, and equal texts in different bundles need not share one.
// The trailing texts are comments the compiler does not check, so a changed identifier has to
// change at its definition, here and in the C++ constants with the same text, or the two sides
// stop matching.
extern const char* const QzDE_DeviceDoorOpen;  // "com.orvane.printer.state.coverstatus.devicedooropen"
// A definition has to see this declaration or say extern itself. The pointer is const, and a const
// at namespace scope in C++ otherwise gets internal linkage, so users in other source files would
// fail to link.
extern const char* const QzDE_PrinterDoorOpen;  // "com.orvane.printer.state.coverstatus.printerdooropen"
// This is a separate identifier from papertypemismatch and papersizemismatch below and is no
// prefix of either, so code that handles every kind of mismatch has to compare with all three.
extern const char* const QzDE_PaperMismatch;  // "com.orvane.printer.state.devicestatus.papermismatch"
extern const char* const QzDE_Paperjam;  // "com.orvane.printer.state.devicestatus.paperjam"
extern const char* const QzDE_CarriageStall;  // "com.orvane.printer.state.devicestatus.carriagestall"
extern const char* const QzDE_OutOfPaper;  // "com.orvane.printer.state.devicestatus.outofpaper"
extern const char* const QzDE_RealTimeClockFailure;  // "com.orvane.printer.state.devicestatus.realtimeclockfailure"
extern const char* const QzDE_GeneralPrinterError;  // "com.orvane.printer.state.devicestatus.generalprintererror"
extern const char* const QzDE_InkDeliverySystemFailure;  // "com.orvane.printer.state.devicestatus.inkdeliverysystemfailure"
extern const char* const QzDE_PenFailure;  // "com.orvane.printer.state.devicestatus.penfailure"
extern const char* const QzDE_InkSupplyFailure;  // "com.orvane.printer.state.devicestatus.inksupplyfailure"
// The text is incorrectpen, in the reverse order of the symbol name, while its neighbours read
// penfailure and penmissing. An identifier therefore cannot be built by lower-casing the symbol
// name.
extern const char* const QzDE_PenIncorrect;  // "com.orvane.printer.state.devicestatus.incorrectpen"
extern const char* const QzDE_PenMissing;  // "com.orvane.printer.state.devicestatus.penmissing"
extern const char* const QzDE_DuplexMissing;  // "com.orvane.printer.state.devicestatus.duplexmissing"
extern const char* const QzDE_ReseatDuplexer;  // "com.orvane.printer.state.devicestatus.reseatduplexer"
extern const char* const QzDE_WasteMarkerCollectorAlmostFull;  // "com.orvane.printer.state.devicestatus.wastemarkercollectoralmostfull"
// This text is also the start of the prompt identifier that follows, so a starts-with test for
// wastemarkercollectorfull accepts wastemarkercollectorfullprompt too. Compare the whole text to
// keep them apart.
extern const char* const QzDE_WasteMarkerCollectorFull;  // "com.orvane.printer.state.devicestatus.wastemarkercollectorfull"
extern const char* const QzDE_WasteMarkerCollectorFullPrompt;  // "com.orvane.printer.state.devicestatus.wastemarkercollectorfullprompt"
extern const char* const QzDE_TrayMissingOrOpen;  // "com.orvane.printer.state.devicestatus.traymissingoropen"
// The 2 stands inside the word (tray2missingoropen), so the identifier without a number does not
// match this one by prefix, and each needs its own comparison.
extern const char* const QzDE_Tray2MissingOrOpen;  // "com.orvane.printer.state.devicestatus.tray2missingoropen"
extern const char* const QzDE_PrintBarStall;  // "com.orvane.printer.state.devicestatus.printbarstall"
extern const char* const QzDE_OutputBinClosed;  // "com.orvane.printer.state.devicestatus.outputbinclosed"
extern const char* const QzDE_OutputBinOpened;  // "com.orvane.printer.state.devicestatus.outputbinopened"
extern const char* const QzDE_ProcessingInQuietMode;  // "com.orvane.printer.state.devicestatus.processinginquietmode"
// Extends the text of the quiet-mode identifier above. Code that tests by prefix has to check this
// longer text first, or it takes the ignored case for the plain one.
extern const char* const QzDE_ProcessingInQuietModeIgnored;  // "com.orvane.printer.state.devicestatus.processinginquietmodeignored"
extern const char* const QzDE_SharedSelectError;  // "com.orvane.printer.state.devicestatus.sharedselecterror"
extern const char* const QzDE_ServiceStall;  // "com.orvane.printer.state.devicestatus.servicestall"
extern const char* const QzDE_MediaPrompt;  // "com.orvane.printer.state.devicestatus.mediaprompt"
// Has one level more than its neighbours: split at the dots it gives seven parts, with
// attentionneeded before the last, where paperjam gives six. Code that takes the sixth part as the
// condition would get attentionneeded here.
extern const char* const QzDE_InReserveMode;  // "com.orvane.printer.state.devicestatus.attentionneeded.inreservemode"
extern const char* const QzDE_PaperTypeMismatch;  // "com.orvane.printer.state.devicestatus.papertypemismatch"
extern const char* const QzDE_PaperSizeMismatch;  // "com.orvane.printer.state.devicestatus.papersizemismatch"
extern const char* const QzDE_InputTrayOverloaded;  // "com.orvane.printer.state.devicestatus.inputtrayoverloaded"
extern const char* const QzDE_ManualDuplex;  // "com.orvane.printer.state.devicestatus.manualduplex"
// The text says memorylow, not insufficientmemory. It is also distinct from the fax identifier
// that ends in memoryfull and belongs to another family.
extern const char* const QzDE_InsufficientMemory;  // "com.orvane.printer.state.devicestatus.memorylow"
extern const char* const QzDE_PrinterMisPick;  // "com.orvane.printer.state.devicestatus.mispick"
extern const char* const QzDE_MisPrint;  // "com.orvane.printer.state.devicestatus.misprint"
extern const char* const QzDE_PrimePumpFailure;  // "com.orvane.printer.state.devicestatus.primepumpfailure"
// The devicestatus family is not a list of faults: it also holds this page total, the quiet-mode
// states and the successful subscription events. Belonging to the family is therefore no reason to
// treat an event as an error.
extern const char* const QzDE_TotalPrintedPages;  // "com.orvane.printer.state.devicestatus.totalprintedpages"
// The three page levels end in pageslow, pagesverylow and pagesout. None is a prefix of another,
// so a check for the low level does not cover the very low one.
extern const char* const QzDE_SubscribedPagesLow;  // "com.orvane.printer.state.devicestatus.subscribedpageslow"
extern const char* const QzDE_SubscribedPagesVeryLow;  // "com.orvane.printer.state.devicestatus.subscribedpagesverylow"
extern const char* const QzDE_SubscribedPagesOut;  // "com.orvane.printer.state.devicestatus.subscribedpagesout"
extern const char* const QzDE_SubscriptionImportantMessageAvailable;  // "com.orvane.printer.state.devicestatus.subscriptionimportantmessageavailable"
extern const char* const QzDE_SubscriptionNeedToConnect;  // "com.orvane.printer.state.devicestatus.subscriptionneedtoconnect"
extern const char* const QzDE_SubscriptionOptionNotSet;  // "com.orvane.printer.state.devicestatus.subscriptionoptionnotset"
extern const char* const QzDE_SubscriptionSuccessful;  // "com.orvane.printer.state.devicestatus.subscriptionsuccessful"
// Shares the ending successful with the subscription identifier above but reports the opposite
// outcome, so a test on the ending alone would mix up subscribing and cancelling.
extern const char* const QzDE_SubscriptionCancellationSuccessful;  // "com.orvane.printer.state.devicestatus.subscriptioncancellationsuccessful"
extern const char* const QzDE_OrderCartridge;  // "com.orvane.printer.state.devicestatus.ordercartridge"
// From here to the XDM identifiers the last part itself begins with orvane. Test that last part to
// pick out this group: a search of the whole text finds com.orvane in every device identifier.
extern const char* const QzDE_OrvaneFeedMoveError;  // "com.orvane.printer.state.devicestatus.orvanefeedmoveerror"
extern const char* const QzDE_OrvaneTOFEdgeError;  // "com.orvane.printer.state.devicestatus.orvanetofedgeerror"
extern const char* const QzDE_OrvaneQzCommError;  // "com.orvane.printer.state.devicestatus.orvaneqzcommerror"
extern const char* const QzDE_OrvaneModelError;  // "com.orvane.printer.state.devicestatus.orvanemodelerror"
extern const char* const QzDE_OrvaneCutterMoveError;  // "com.orvane.printer.state.devicestatus.orvanecuttermoveerror"
extern const char* const QzDE_OrvaneEndOfRollError;  // "com.orvane.printer.state.devicestatus.orvaneendofrollerror"
extern const char* const QzDE_OrvaneQzPowerSupply;  // "com.orvane.printer.state.devicestatus.orvaneqzpowersupply"
extern const char* const QzDE_OrvaneUnrecoverableQzError;  // "com.orvane.printer.state.devicestatus.orvaneunrecoverableqzerror"
extern const char* const QzDE_OrvaneInvalidQzHeadData;  // "com.orvane.printer.state.devicestatus.orvaneinvalidqzheaddata"
extern const char* const QzDE_OrvaneFeedCableError;  // "com.orvane.printer.state.devicestatus.orvanefeedcableerror"
// The three XDM texts drop the word error that their symbol names end in, unlike
// orvanefeedcableerror just above. A filter on texts ending in error misses them.
extern const char* const QzDE_OrvaneXDMWrongHostError;  // "com.orvane.printer.state.devicestatus.orvanexdmwronghost"
extern const char* const QzDE_OrvaneXDMWrongTradeError;  // "com.orvane.printer.state.devicestatus.orvanexdmwrongtrade"
extern const char* const QzDE_OrvaneXDMCalibrationRequiredError;  // "com.orvane.printer.state.devicestatus.orvanexdmcalibrationrequired"
// Supply identifiers have a second family level after supply: status here, then installed and
// additionalinklevelstatus further down. A test on the prefix com.orvane.printer.state.supply.
// takes in all three, and a narrower test needs the next part as well.
extern const char* const QzDE_SupplyMissing;  // "com.orvane.printer.state.supply.status.missing"
extern const char* const QzDE_SupplyRefilled;  // "com.orvane.printer.state.supply.status.refilled"
extern const char* const QzDE_SupplyDepleted;  // "com.orvane.printer.state.supply.status.depleted"
extern const char* const QzDE_SupplyExpired;  // "com.orvane.printer.state.supply.status.expired"
// The text ends in nearlyexpired, which contains expired. A substring search for the expired state
// would therefore also accept a supply that is still only close to it.
extern const char* const QzDE_SupplyNearlyExpired;  // "com.orvane.printer.state.supply.status.nearlyexpired"
extern const char* const QzDE_SupplyIncorrectlyInstalled;  // "com.orvane.printer.state.supply.status.incorrectlyinstalled"
extern const char* const QzDE_SupplyIncorrect;  // "com.orvane.printer.state.supply.status.incorrect"
extern const char* const QzDE_SupplyFailed;  // "com.orvane.printer.state.supply.status.failed"
// The text lowonink is contained in verylowonink two lines below, so a substring search reports
// the low level for both. Comparing whole identifiers keeps low, very low and out of ink separate.
extern const char* const QzDE_SupplyLowOnInk;  // "com.orvane.printer.state.supply.status.lowonink"
extern const char* const QzDE_SupplyOutOfInk;  // "com.orvane.printer.state.supply.status.outofink"
extern const char* const QzDE_SupplyVeryLowOnInk;  // "com.orvane.printer.state.supply.status.verylowonink"
// Here installed is the last part, under supply.status. In the family that starts at
// supply.installed.any it is a level of its own, so this identifier does not match the prefix
// com.orvane.printer.state.supply.installed.
extern const char* const QzDE_SupplyInstalled;  // "com.orvane.printer.state.supply.status.installed"
extern const char* const QzDE_UnsupportedSupply;  // "com.orvane.printer.state.supply.status.unsupported"
extern const char* const QzDE_SupplyWithDefectiveMemory;  // "com.orvane.printer.state.supply.status.defectivememory"
// The text is memorymissing, although the symbol speaks of a smart chip. Search logs and device
// data for the text, not for the symbol name.
extern const char* const QzDE_SmartChipMissing;  // "com.orvane.printer.state.supply.status.memorymissing"
extern const char* const QzDE_SupplyInkSensorWarning;  // "com.orvane.printer.state.supply.status.inksensorwarning"
// The capital A in nearlyAltered is part of the identifier, as are the capitals in
// alteredNotEnabled on the next line. Lower-casing an incoming identifier before a case-sensitive
// comparison makes these two fail to match, while most of their neighbours would still work.
extern const char* const QzDE_SupplyNearlyAltered;  // "com.orvane.printer.state.supply.status.nearlyAltered"
extern const char* const QzDE_SupplyAlteredNotEnabled;  // "com.orvane.printer.state.supply.status.alteredNotEnabled"
extern const char* const QzDE_SupplyTrialConsumableRejected;  // "com.orvane.printer.state.supply.status.trialconsumablerejected"
extern const char* const QzDE_AnySupplyInstalled;  // "com.orvane.printer.state.supply.installed.any"
// The text ends in genuineqz, which is also how genuineqzsuppliesforanotherprinter begins. A
// starts-with test would take a cartridge meant for another printer for this case, so the whole
// text has to be equal.
extern const char* const QzDE_GenuineQzInkInstalled;  // "com.orvane.printer.state.supply.installed.genuineqz"
extern const char* const QzDE_VirginPenInstalled;  // "com.orvane.printer.state.supply.installed.virginpen"
extern const char* const QzDE_NonQzInkInstalled;  // "com.orvane.printer.state.supply.installed.nonqz"
extern const char* const QzDE_PreviouslyUsedCartridgeInstalled;  // "com.orvane.printer.state.supply.installed.previouslyused"
extern const char* const QzDE_EmptyCartridgeInstalled;  // "com.orvane.printer.state.supply.installed.empty"
// Here intro is a level before genuine, giving supply.installed.intro.genuine. In the additional
// ink level family intro comes last instead, so one rule for finding it by position does not serve
// both.
extern const char* const QzDE_GenuineIntroCartridgeInstalled;  // "com.orvane.printer.state.supply.installed.intro.genuine"
extern const char* const QzDE_SupplyWrongSlot;  // "com.orvane.printer.state.supply.installed.wrongslot"
extern const char* const QzDE_SupplyWrongRegion;  // "com.orvane.printer.state.supply.installed.wrongregion"
// The last part is wronghost, while the XDM identifier under devicestatus ends in
// orvanexdmwronghost. The two differ in family as well as in that part, and handling one does not
// handle the other; the same holds for wrongtrade.
extern const char* const QzDE_SupplyWrongHost;  // "com.orvane.printer.state.supply.installed.wronghost"
extern const char* const QzDE_SupplyWrongTrade;  // "com.orvane.printer.state.supply.installed.wrongtrade"
extern const char* const QzDE_SupplyGenuineQzSuppliesForAnotherPrinter;  // "com.orvane.printer.state.supply.installed.genuineqzsuppliesforanotherprinter"
extern const char* const QzDE_AntiTheftSupplyDetected;  // "com.orvane.printer.state.supply.installed.antitheft"
// The text is upgradefailed, without the word secure from the symbol name. The later
// oobesecureupgradefailed has the same ending, so an ends-with test that leaves out the preceding
// dot matches both.
extern const char* const QzDE_SupplySecureUpgradeFailed;  // "com.orvane.printer.state.supply.installed.upgradefailed"
extern const char* const QzDE_SupplySecureUpgradeSuccess;  // "com.orvane.printer.state.supply.installed.upgradesuccess"
extern const char* const QzDE_SupplyForwardIncompatible;  // "com.orvane.printer.state.supply.installed.forwardincompatible"
extern const char* const QzDE_TonerSealInPlace;  // "com.orvane.printer.state.supply.installed.tonersealinplace"
extern const char* const QzDE_SupplyCounterfeit;  // "com.orvane.printer.state.supply.installed.counterfeit"
extern const char* const QzDE_SupplyInkLowToStartup;  // "com.orvane.printer.state.supply.installed.inklowtostartup"
extern const char* const QzDE_SupplyOOBESecureUpgradeFailed;  // "com.orvane.printer.state.supply.installed.oobesecureupgradefailed"
extern const char* const QzDE_SupplySupportMessage;  // "com.orvane.printer.state.supply.installed.supportmessage"
extern const char* const QzDE_SupplyTemporaryUsageAllowed;  // "com.orvane.printer.state.supply.installed.temporaryusageallowed"
extern const char* const QzDE_SupplyNeedsEnrollment;  // "com.orvane.printer.state.supply.installed.needsenrollment"
// This and the next two identifiers are the nonqz, empty and previouslyused texts from above with
// .acknowledge added. A prefix test for nonqz accepts nonqz.acknowledge as well, so code that
// treats the two differently must compare in full or look for the longer text first.
extern const char* const QzDE_NonQzInkInstalledAcknowledge;  // "com.orvane.printer.state.supply.installed.nonqz.acknowledge"
extern const char* const QzDE_EmptyCartridgeInstalledAcknowledge;  // "com.orvane.printer.state.supply.installed.empty.acknowledge"
extern const char* const QzDE_PreviouslyUsedCartridgeInstalledAcknowledge;  // "com.orvane.printer.state.supply.installed.previouslyused.acknowledge"
extern const char* const QzDE_SupplySehoAtInsertion;  // "com.orvane.printer.state.supply.installed.sehoatinsertion"
// In this family the symbol endings LOI, VLOI and OOI correspond to lowonink, verylowonink and
// outofink in the texts. The same three words also occur under supply.status, so the level word
// alone does not tell the families apart.
extern const char* const QzDE_SupplyOstrelLOI;  // "com.orvane.printer.state.supply.additionalinklevelstatus.lowonink.ostrel"
extern const char* const QzDE_SupplyOstrelVLOI;  // "com.orvane.printer.state.supply.additionalinklevelstatus.verylowonink.ostrel"
extern const char* const QzDE_SupplyOstrelOOI;  // "com.orvane.printer.state.supply.additionalinklevelstatus.outofink.ostrel"
// The intro texts add one more level to the ostrel texts above: lowonink.ostrel becomes
// lowonink.ostrel.intro. Check for the longer text first wherever a prefix is compared, or the
// intro variants are never reached.
extern const char* const QzDE_SupplyOstrelIntroLOI;  // "com.orvane.printer.state.supply.additionalinklevelstatus.lowonink.ostrel.intro"
extern const char* const QzDE_SupplyOstrelIntroVLOI;  // "com.orvane.printer.state.supply.additionalinklevelstatus.verylowonink.ostrel.intro"
extern const char* const QzDE_SupplyOstrelIntroOOI;  // "com.orvane.printer.state.supply.additionalinklevelstatus.outofink.ostrel.intro"
// Has intro directly after the level, with no ostrel between them. It is thus not a prefix of
// lowonink.ostrel.intro and needs a comparison of its own.
extern const char* const QzDE_SupplyIntroLOI;  // "com.orvane.printer.state.supply.additionalinklevelstatus.lowonink.intro"
// The override is joined to the level word without a dot (outofinkwithoverride). Splitting at the
// dots therefore does not yield outofink here, whereas it does for the ostrel out-of-ink texts.
extern const char* const QzDE_SupplyOOIWithOverride;  // "com.orvane.printer.state.supply.additionalinklevelstatus.outofinkwithoverride"
extern const char* const QzDE_SupplyInkAlert;  // "com.orvane.printer.state.supply.additionalinklevelstatus.inkalert"
extern const char* const QzDE_BBCMediaUpsideDown;  // "com.orvane.printer.state.bbcmediastatus.upsidedown"
// The last parts sizemismatch and typemismatch are shorter than the papersizemismatch and
// papertypemismatch of devicestatus. An ends-with test for the short form, without the dot before
// it, would match both families.
extern const char* const QzDE_BBCMediaSizeMismatch;  // "com.orvane.printer.state.bbcmediastatus.sizemismatch"
extern const char* const QzDE_BBCMediaTypeMismatch;  // "com.orvane.printer.state.bbcmediastatus.typemismatch"
extern const char* const QzDE_BBCMediaMultiPickError;  // "com.orvane.printer.state.bbcmediastatus.multipick"
extern const char* const QzDE_BBCMediaDuplexNotSupported;  // "com.orvane.printer.state.bbcmediastatus.duplexnotsupported"
// The tray texts end in close and open, not in closed and opened as the symbols do. The speciality
// media tray uses the same two endings, so the family part has to be compared too.
extern const char* const QzDE_CDTrayStateClosed;  // "com.orvane.printer.state.cdtraystatus.close"
extern const char* const QzDE_CDTrayStateOpened;  // "com.orvane.printer.state.cdtraystatus.open"
extern const char* const QzDE_CDPrintingStateTrayMisaligned;  // "com.orvane.printer.state.cdprintingstatus.traymisaligned"
extern const char* const QzDE_CDPrintingStateCDMissing;  // "com.orvane.printer.state.cdprintingstatus.cdmissing"
extern const char* const QzDE_CDPrintingStateCDUpsideDown;  // "com.orvane.printer.state.cdprintingstatus.cdupsidedown"
// The last part mediasizemismatch occurs again under photoproofsheet. Never use the last part
// alone as a lookup key: the two conditions would fall onto one entry.
extern const char* const QzDE_CDPrintingStateMediaSizeMismatch;  // "com.orvane.printer.state.cdprintingstatus.mediasizemismatch"
extern const char* const QzDE_CDPrintingStateCDNotPrintable;  // "com.orvane.printer.state.cdprintingstatus.cdnotprintable"
extern const char* const QzDE_CDPrintingStateCDLoadError;  // "com.orvane.printer.state.cdprintingstatus.cdloaderror"
// This symbol and the next lack the word State that the others of the group carry, but their texts
// sit in the same cdprintingstatus family, so a family test covers them all.
extern const char* const QzDE_CDPrintingInsertCarrier;  // "com.orvane.printer.state.cdprintingstatus.insertcarrier"
extern const char* const QzDE_CDPrintingTrayNotFound;  // "com.orvane.printer.state.cdprintingstatus.traynotfound"
extern const char* const QzDE_DiaperAlmostFull;  // "com.orvane.printer.state.diaperstatus.almostfull"
extern const char* const QzDE_DiaperWarning1;  // "com.orvane.printer.state.diaperstatus.warning1"
extern const char* const QzDE_DiaperWarning2;  // "com.orvane.printer.state.diaperstatus.warning2"
extern const char* const QzDE_LOIDAerosolFailure;  // "com.orvane.printer.state.loidsensorstatus.aerosolfailure"
extern const char* const QzDE_LOIDElectricalFailure;  // "com.orvane.printer.state.loidsensorstatus.electricalfailure"
extern const char* const QzDE_LOIDBlockedByCDTray;  // "com.orvane.printer.state.loidsensorstatus.blockedbycdtray"
extern const char* const QzDE_PenAlignmentFailed;  // "com.orvane.printer.state.penalignmentstatus.failed"
extern const char* const QzDE_PenAlignmentIncorrectPaper;  // "com.orvane.printer.state.penalignmentstatus.incorrectpaper"
extern const char* const QzDE_PenAlignmentPageSkewed;  // "com.orvane.printer.state.penalignmentstatus.pageskewed"
extern const char* const QzDE_PhotoTrayNotEngaged;  // "com.orvane.printer.state.phototraystatus.notengaged"
extern const char* const QzDE_PhotoTrayNotDisengaged;  // "com.orvane.printer.state.phototraystatus.notdisengaged"
extern const char* const QzDE_SpecialityMediaTrayClose;  // "com.orvane.printer.state.specialitymediatraystatus.close"
extern const char* const QzDE_SpecialityMediaTrayOpen;  // "com.orvane.printer.state.specialitymediatraystatus.open"
// The symbol is spelled Specialty and the text speciality. The family is specialityprintingstatus,
// separate from the specialitymediatraystatus of the two tray identifiers above.
extern const char* const QzDE_SpecialtyPrintingMediaMissing;  // "com.orvane.printer.state.specialityprintingstatus.mediamissing"
// Front-panel identifiers sit directly under com.orvane.printer, without the state level. A filter
// on com.orvane.printer.state. drops them, so code that listens for both needs both prefixes.
extern const char* const QzDE_FrontPanelScanEvent;  // "com.orvane.printer.frontpanelevent.scan"
extern const char* const QzDE_FrontPanelFilmScanEvent;  // "com.orvane.printer.frontpanelevent.filmscan"
extern const char* const QzDE_FrontPanelImageUnloadEvent;  // "com.orvane.printer.frontpanelevent.imageunload"
extern const char* const QzDE_FrontPanelHelpEvent;  // "com.orvane.printer.frontpanelevent.help"
extern const char* const QzDE_FrontPanelToolBoxEvent;  // "com.orvane.printer.frontpanelevent.toolbox"
extern const char* const QzDE_FrontPanelKioskEvent;  // "com.orvane.printer.frontpanelevent.kiosk"
extern const char* const QzDE_FrontPanelFaxArchiveEvent;  // "com.orvane.printer.frontpanelevent.faxarchive"
extern const char* const QzDE_FrontPanelSendoraEvent;  // "com.orvane.printer.frontpanelevent.sendora"
extern const char* const QzDE_FrontPanelSendoraSetupEvent;  // "com.orvane.printer.frontpanelevent.sendorasetup"
extern const char* const QzDE_FrontPanelPhotoDeleteEvent;  // "com.orvane.printer.frontpanelevent.photodelete"
extern const char* const QzDE_FrontPanelCopyEvent;  // "com.orvane.printer.frontpanelevent.copy"
// The text is carddisconnect, although the symbol says PTPDisconnect. It belongs to the
// front-panel events and not to the photocard family, which has its own identifiers for a removed
// card.
extern const char* const QzDE_FrontPanelPTPDisconnectEvent;  // "com.orvane.printer.frontpanelevent.carddisconnect"
extern const char* const QzDE_FrontPanelJobEvent;  // "com.orvane.printer.frontpanelevent.job"
extern const char* const QzDE_ScannerOpen;  // "com.orvane.printer.state.scanner.open"
// One identifier stands for opening and closing alike, so the text alone does not tell which of
// the two took place. It is also different from scanner.open, which is a prefix of neither this
// text nor the jam text.
extern const char* const QzDE_ScannerLidOpenClose;  // "com.orvane.printer.state.scanner.lidopenclose"
extern const char* const QzDE_ScannerJam;  // "com.orvane.printer.state.scanner.jam"
// The extra adf level makes this text one part longer than the other scanner identifiers: the part
// after scanner is adf, and the condition misfeed follows it.
extern const char* const QzDE_ADFMisfeed;  // "com.orvane.printer.state.scanner.adf.misfeed"
extern const char* const QzDE_PhotoCardSmartMediaUpsideDown;  // "com.orvane.printer.state.photocard.smartmediaupsidedown"
extern const char* const QzDE_PhotoCardMediaNotFullyInserted;  // "com.orvane.printer.state.photocard.medianotfullyinserted"
// The spelling morethenoneinslots is part of the identifier. Changing it in one place, here or at
// the sender, would stop the event from being recognised.
extern const char* const QzDE_PhotoCardMoreThenOneInSlots;  // "com.orvane.printer.state.photocard.morethenoneinslots"
extern const char* const QzDE_PhotoCardReadError;  // "com.orvane.printer.state.photocard.readerror"
// Removal during reading and removal during writing are separate identifiers, as are readerror and
// writeerror. Code that reacts to any removed card has to compare with both removal texts.
extern const char* const QzDE_PhotoCardRemovedWhileReading;  // "com.orvane.printer.state.photocard.removedwhilereading"
extern const char* const QzDE_PhotoCardBadFileWhilePrinting;  // "com.orvane.printer.state.photocard.badfilewhileprinting"
extern const char* const QzDE_PhotoCardNotInSlot;  // "com.orvane.printer.state.photocard.cardnotinslot"
extern const char* const QzDE_PhotoCardContainsNoPhotos;  // "com.orvane.printer.state.photocard.containsnophotos"
extern const char* const QzDE_PhotoCardWriteError;  // "com.orvane.printer.state.photocard.writeerror"
extern const char* const QzDE_PhotoCardRemovedWhileWriting;  // "com.orvane.printer.state.photocard.removedwhilewriting"
extern const char* const QzDE_CameraStateUnsupportedDevice;  // "com.orvane.printer.state.camera.unsupporteddevice"
extern const char* const QzDE_CameraStateUnsupportedCamera;  // "com.orvane.printer.state.camera.unsupportedcamera"
extern const char* const QzDE_CameraStateCameraDisconnected;  // "com.orvane.printer.state.camera.cameradisconnected"
extern const char* const QzDE_CameraStateCameraNotResponding;  // "com.orvane.printer.state.camera.cameranotresponding"
extern const char* const QzDE_CameraStateJobCancelled;  // "com.orvane.printer.state.camera.jobcancelled"
extern const char* const QzDE_CameraStateImageCorrupted;  // "com.orvane.printer.state.camera.imagecorrupted"
// The symbols say PhotoSheet while the family in the text is photoproofsheet. An invalid size and
// a size mismatch are two conditions here, with different last parts.
extern const char* const QzDE_PhotoSheetInvalidMediaSize;  // "com.orvane.printer.state.photoproofsheet.invalidmediasize"
extern const char* const QzDE_PhotoSheetMediaSizeMismatch;  // "com.orvane.printer.state.photoproofsheet.mediasizemismatch"
extern const char* const QzDE_PhotoSheetUnreadable;  // "com.orvane.printer.state.photoproofsheet.unreadable"
// The capital F in notFound is significant. The nearby selectedphotosnotfound is written in lower
// case throughout, so the two need different spellings even in one table.
extern const char* const QzDE_PhotoSheetNotFound;  // "com.orvane.printer.state.photoproofsheet.notFound"
extern const char* const QzDE_PhotoSheetIncorrectOrientation;  // "com.orvane.printer.state.photoproofsheet.incorrectorientation"
extern const char* const QzDE_PhotoSheetNoImagesSelected;  // "com.orvane.printer.state.photoproofsheet.noimagesselected"
// The text says onlyonelayouttobeselected where the symbol says ShouldBeSelected, and the paper
// type identifier below follows the same pattern.
extern const char* const QzDE_PhotoSheetOnlyOneLayoutShouldBeSelected;  // "com.orvane.printer.state.photoproofsheet.onlyonelayouttobeselected"
extern const char* const QzDE_PhotoSheetOnlyOnePaperTypeShouldBeSelected;  // "com.orvane.printer.state.photoproofsheet.onlyonepapertypetobeselected"
extern const char* const QzDE_PhotoSheetSelectedPhotosNotFound;  // "com.orvane.printer.state.photoproofsheet.selectedphotosnotfound"
extern const char* const QzDE_FaxMemoryFull;  // "com.orvane.printer.state.fax.memoryfull"
extern const char* const QzDE_ManuallyFeed;  // "com.orvane.printer.state.tray.manuallyfeed"
// The archive and send results lie outside the state family, like the front-panel events. Success
// ends at faxarchive.success, while the archive failures add a reason after faxarchive.failed, so
// the prefix com.orvane.printer.faxarchive.failed. catches the four failures and not the success.
extern const char* const QzDM_FaxArchiveSuccess;  // "com.orvane.printer.faxarchive.success"
extern const char* const QzDM_FaxArchiveErrorSingleColorFax;  // "com.orvane.printer.faxarchive.failed.singlecolorfax"
extern const char* const QzDM_FaxArchiveErrorMultipleColorFax;  // "com.orvane.printer.faxarchive.failed.multiplecolorfax"
extern const char* const QzDM_FaxArchiveErrorDiskFull;  // "com.orvane.printer.faxarchive.failed.diskfull"
extern const char* const QzDM_FaxArchiveErrorAccessDenied;  // "com.orvane.printer.faxarchive.failed.accessdenied"
// Ends at failed with no reason after it, unlike the archive failures. Code that reads the part
// after failed must allow for its absence.
extern const char* const QzDM_FaxSendFailed;  // "com.orvane.printer.faxsend.failed"

extern const char* const kSupplyEventClassIDPrefix;
extern const char* const kSupplyColors;
extern const char* const kSupplyColorName;
extern const char* const kSupplyType;
extern const char* const kSupplyPartNumber;
extern const char* const kSupplySelectabilityNumber;
extern const char* const kACfStatusKey;
// The spelling of the symbol is what the linker matches. Correcting it here alone would leave the
// users asking for a name that no definition provides, so a rename has to cover the declaration,
// the definition and the users together.
extern const char* const kAproximatePagesRemaining;
extern const char* const kDeviceHostName;
extern const char* const kInk;
extern const char* const kInkcartridge;
extern const char* const kTonercartridge;
extern const char* const kPrinthead;
extern const char* const kSubscriptionErrorNotConnected;
extern const char* const kSubscriptionErrorAccountProblem;
extern const char* const kReadStatusUpdate;
extern const char* const kSolutionStatusUpdate;
// A double, so fractions of a second are possible. Convert it for interfaces that count in
// milliseconds: 60.0 would become 60000. With C linkage the symbol carries no type, so a
// definition of another type that does not see this declaration could link and be misread.
extern const double kDeviceStatusOperationTimeout;  // seconds

// The full kit only.
extern const char* const kEventIsAcknowledged;
// No preprocessor condition guards these declarations. Using one of them in a build with
// QZKIT_FULL set to 0 therefore still compiles, and a missing definition shows up no earlier than
// linking or loading.
extern const char* const kFrontPanelAcceptButtonKey;
extern const char* const kCartridgeListKey;
extern const char* const kRemoveOnlyWhenReplacingWarningKey;
extern const char* const kSDTaskNameKey;
extern const char* const kFaxRecipientlist;
extern const char* const kFriendlyNameKey;
extern const char* const kViewSuppliesStatusKey;
extern const char* const kShowEstimatedInkLevelKey;
extern const char* const kFaxArchiveEvent;
extern const char* const kMemoryErrorEvent;
extern const char* const kFaxCallerIDNumber;
extern const char* const kNoOfFaxArchived;
extern const char* const kFaxArchiveLocation;
extern const char* const kFaxArchiveVolume;
extern const char* const kTagNumberkey;
extern const char* const kRewardsMessageKey;
extern const char* const kShopOnlineKey;
extern const char* const kOnlinePrivacyKey;
extern const char* const kBrevoSupplySharedInfoKey;
extern const char* const kQzCartwiseSupportKey;
extern const char* const kQzCartwiseDiscountKey;
extern const char* const kMoreInformationKey;
// From here on several names differ from a key above just by their ending, such as
// kOnlinePrivacyKey, kOnlinePrivacyStatement and kOnlinePrivacyStatementText. They all have the
// same type, so the compiler accepts one in place of another; check the ending when passing them.
extern const char* const kBuyNowMessage;
extern const char* const kOnlinePrivacyStatement;
extern const char* const kBrevoSupplySharedInfo;
extern const char* const kQzCartwiseSupportDesc;
extern const char* const kQzCartwiseDiscountDesc;
extern const char* const kMoreInformation;
extern const char* const kRemoveOnlyWhenReplacingWarningMessage;
extern const char* const kBuyNowText;
extern const char* const kViewSuppliesStatusText;
extern const char* const kOnlinePrivacyStatementText;
// This symbol is spelled Suppy, while the key, the info and the link that go with it are spelled
// Supply. The name has to stay the same as at its definition to link.
extern const char* const kBrevoSuppySharedInfoText;
extern const char* const kBrevoSupplySharedInfoLink;

// Names the common library gives other texts as C++ constants: the kit's exported symbols
// under names of their own.
extern const char* const kKit_kWZTQuietModeSettingsLink __asm__("kWZTQuietModeSettingsLink");
// The asm label sets the symbol name the linker sees, so source code writes
// kKit_kWZTQzCartwiseSupportString while a lookup by name, such as dlsym, needs
// kWZTQzCartwiseSupportString. The definition must see this declaration, or it would be emitted
// under the kKit_ name and leave the labelled symbol undefined.
extern const char* const kKit_kWZTQzCartwiseSupportString __asm__("kWZTQzCartwiseSupportString");
extern const char* const kKit_kWZTQzCartwiseSupportLink __asm__("kWZTQzCartwiseSupportLink");
}
