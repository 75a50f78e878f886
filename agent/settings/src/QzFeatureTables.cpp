// The feature tables: control keys and the events each feature watches.
#include <sstream>

#include "agent/settings/QzFeatureSettings.h"

namespace agent {
namespace {

// Device-status states by group; each id is "com.orvane.printer.state.<group>.<state>".
constexpr const char* kStatusGroups[][2] = {
    {"bbcmediastatus", "duplexnotsupported multipick sizemismatch typemismatch upsidedown"},
    {"camera", "cameradisconnected cameranotresponding imagecorrupted jobcancelled unsupportedcamera unsupporteddevice"},
    {"cdprintingstatus",
     "cdloaderror cdmissing cdnotprintable cdupsidedown insertcarrier mediasizemismatch traymisaligned traynotfound"},
    {"cdtraystatus", "close open"},
    {"coverstatus", "devicedooropen printerdooropen"},
    {"devicestatus",
     "attentionneeded.inreservemode carriagestall duplexmissing generalprintererror inputtrayoverloaded "
     "manualduplex mediaprompt memorylow mispick misprint ordercartridge outofpaper outputbinclosed "
     "outputbinopened paperjam papermismatch papersizemismatch papertypemismatch primepumpfailure printbarstall "
     "printheadproblem processinginquietmode processinginquietmodeignored realtimeclockfailure reseatduplexer "
     "servicestall sharedselecterror subscribedpageslow subscribedpagesout subscribedpagesverylow "
     "subscriptioncancellationsuccessful subscriptionimportantmessageavailable subscriptionneedtoconnect "
     "subscriptionoptionnotset subscriptionsuccessful traymissingoropen tray2missingoropen "
     "wastemarkercollectoralmostfull wastemarkercollectorfull wastemarkercollectorfullprompt verylowonink "
     "orvanefeedmoveerror orvanetofedgeerror orvaneqzcommerror orvanemodelerror orvanecuttermoveerror "
     "orvaneqzpowersupply orvaneunrecoverableqzerror orvaneinvalidqzheaddata orvanefeedcableerror "
     "orvanexdmwronghost orvanexdmwrongtrade orvanexdmcalibrationrequired orvaneendofrollerror"},
    {"diaperstatus", "almostfull warning1 warning2"},
    {"fax", "memoryfull"},
    {"loidsensorstatus", "aerosolfailure blockedbycdtray electricalfailure"},
    {"penalignmentstatus", "failed incorrectpaper pageskewed"},
    {"photocard",
     "badfilewhileprinting cardnotinslot containsnophotos medianotfullyinserted morethenoneinslots readerror "
     "removedwhilereading removedwhilewriting smartmediaupsidedown writeerror"},
    {"phototraystatus", "notdisengaged notengaged"},
    {"scanner", "jam adf.misfeed lidopenclose open"},
    {"specialitymediatraystatus", "close open"},
    {"specialityprintingstatus", "mediamissing"},
    {"supply.additionalinklevelstatus",
     "inkalert lowonink.ostrel lowonink.ostrel.intro lowonink.intro outofink.ostrel outofink.ostrel.intro "
     "outofinkwithoverride verylowonink.ostrel verylowonink.ostrel.intro"},
    {"supply.installed",
     "antitheft counterfeit empty.acknowledge forwardincompatible genuineqz genuineqzsuppliesforanotherprinter "
     "inklowtostartup intro.genuine needsenrollment nonqz nonqz.acknowledge oobesecureupgradefailed "
     "previouslyused.acknowledge sehoatinsertion supportmessage temporaryusageallowed tonersealinplace "
     "upgradefailed upgradesuccess wronghost wrongregion wrongslot wrongtrade"},
    {"supply.status",
     "alteredNotEnabled defectivememory depleted expired failed incorrect incorrectlyinstalled inksensorwarning "
     "lowonink memorymissing missing nearlyAltered nearlyexpired outofink trialconsumablerejected unsupported "
     "verylowonink"},
    {"tray", "manuallyfeed"},
};

// Joins the prefix, the row's group and one state at a time into full event ids. The row for
// "tray" gives "com.orvane.printer.state.tray.manuallyfeed". A state may hold dots itself:
// "adf.misfeed" under "scanner" stays one state and gives
// "com.orvane.printer.state.scanner.adf.misfeed". The FeatureTables test expects 156 ids, so
// adding or removing a state means changing that number too.
std::set<std::string> statusEventSet() {
    std::set<std::string> ids;
    for (const auto& group : kStatusGroups) {
        // States are split at whitespace, so a list that runs over several string literals needs a
        // space where two of them join. Without the one after "inputtrayoverloaded", the next
        // literal would fuse with it into "inputtrayoverloadedmanualduplex", and two ids would
        // become one wrong id.
        std::istringstream states(group[1]);
        // Extraction fails at the end of the list and ends the loop, so an empty list would add no
        // ids. Letters keep their case, as in "alteredNotEnabled".
        for (std::string state; states >> state;)
            ids.insert(std::string("com.orvane.printer.state.") + group[0] + "." + state);
    }
    return ids;
}

}  // namespace

// Gives the key in a feature's settings dictionary whose boolean turns that feature on or off. The
// map is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::map<std::string, std::string>& featureNameToControlKeyMap() {
    static const std::map<std::string, std::string> map = {
        {"alertSettings", "displaysAlerts"},
        {"emailAlertSettings", "sendsEmailAlerts"},
        {"digitalFaxArchiveSettings", "archivesFaxes"},
        {"scanToComputerSettings", "scansToComputer"},
        {"productResearchSettings", "notifiesForRapidSnapshots"},
        {"imageUnloadSettings", "unloadsImages"},
        {"helpSettings", "displaysHelp"},
    };
    return map;
}

// Holds the same seven feature names as featureNameToControlKeyMap. A name added to one map
// belongs in the other as well, since at() throws for a missing name.
const std::map<std::string, std::set<std::string>>& featureNameToEventIDsMap() {
    // The lambda runs once, on the first call; C++ makes other threads wait until the static is
    // ready.
    static const std::map<std::string, std::set<std::string>> map = [] {
        // The set is built once and copied into both alert features, so they watch the same ids.
        const std::set<std::string> status = statusEventSet();
        // An empty set, as for productResearchSettings, keeps the feature in the map with no
        // events to watch, so a lookup still finds it.
        return std::map<std::string, std::set<std::string>>{
            {"alertSettings", status},
            {"emailAlertSettings", status},
            {"digitalFaxArchiveSettings", {"com.orvane.printer.frontpanelevent.faxarchive"}},
            {"scanToComputerSettings", {"com.orvane.printer.frontpanelevent.scan"}},
            {"productResearchSettings", {}},
            {"imageUnloadSettings", {"com.orvane.printer.frontpanelevent.imageunload"}},
            {"helpSettings", {"com.orvane.printer.frontpanelevent.help"}},
        };
    }();
    return map;
}

}  // namespace agent
