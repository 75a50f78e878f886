/* The C interface as a C99 program sees it (public header only), on a QX90 queue of a
 * private print server: "CInterface QUEUE". Prints one line per failed check; exit 0 when
 * every check holds. */
#include <stdio.h>
#include <string.h>

#include "orvane/presetta.h"

/* Counts failed checks over the whole run. CHECK is the place that raises it, and main turns any
   nonzero count into exit status 1 instead of returning the count itself. */
static int failures = 0;
/* Evaluates cond once and carries on after a failure, so one run reports every broken check; code
   after a CHECK must therefore cope with the condition being false. The do/while wrapper makes the
   macro a single statement that takes its own semicolon. */
#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            printf("FAILED line %d: %s\n", __LINE__, #cond);          \
            ++failures;                                               \
        }                                                             \
    } while (0)

/* Takes edges in the order top, left, bottom, right, not x, y, width, height. Exact comparison
   works because the expected edges are whole numbers that a float holds exactly. */
static int sameRect(PZRect r, float top, float left, float bottom, float right) {
    return r.top == top && r.left == left && r.bottom == bottom && r.right == right;
}

/* Builds the dictionary form of a rectangle that ComOrvanePZGetPZRect reads. The keys and numbers
   are released once the dictionary exists, which relies on the dictionary holding its own
   references; the caller releases the result. */
static PZTypeRef rectValue(double x, double y, double w, double h) {
    PZStringRef keys[4];
    PZTypeRef values[4];
    PZTypeRef d;
    int i;
    keys[0] = PZStringCreateWithCString("x"), values[0] = PZNumberCreateWithDouble(x);
    keys[1] = PZStringCreateWithCString("y"), values[1] = PZNumberCreateWithDouble(y);
    keys[2] = PZStringCreateWithCString("width"), values[2] = PZNumberCreateWithDouble(w);
    keys[3] = PZStringCreateWithCString("height"), values[3] = PZNumberCreateWithDouble(h);
    d = PZDictionaryCreate(keys, values, 4);
    for (i = 0; i < 4; ++i) PZRelease(keys[i]), PZRelease(values[i]);
    return d;
}

/* File-scope counters, because first and second are installed with a null user pointer and have
   nowhere else to count. */
static int firstCalls = 0, secondCalls = 0;

/* Should-change callback whose answer is neither 0 nor 1. It counts its calls through user, which
   must point to an int that lives as long as the callback stays installed; main's own variable
   does. */
static ComOrvanePZBoolean answerTwo(ComOrvanePZPresettaRef p, ComOrvanePZSettingRef s, ComOrvanePZSettingValueRef v,
                                    ComOrvanePZSettingValueRef nv, PZArrayRef names, PZDictionaryRef before,
                                    PZDictionaryRef after, void* user) {
    (void)p, (void)s, (void)v, (void)nv, (void)names, (void)before, (void)after;
    ++*(int*)user;
    return 2;
}

/* Counts a call even with an empty array, so firstCalls staying at 0 shows that this callback
   never ran after it was replaced. */
static void first(ComOrvanePZPresettaRef p, PZArrayRef settings, void* user) {
    (void)p, (void)settings, (void)user;
    ++firstCalls;
}

static void second(ComOrvanePZPresettaRef p, PZArrayRef settings, void* user) {
    (void)p, (void)user;
    /* Counts just the calls that name at least one changed setting, so an empty report does not
       satisfy the check in main. */
    if (PZArrayGetCount(settings) > 0) ++secondCalls;
}

/* Creates the object and at once drops the caller's references to printer, settings and format, so
   the object has to keep whatever it needs of them. The result can be null and belongs to the
   caller, who releases it. */
static ComOrvanePZPresettaRef make(const char* queue) {
    PMPrinter printer = ComOrvanePZPMPrinterCreateWithID(queue);
    PMPrintSettings settings = ComOrvanePZPMPrintSettingsCreate();
    PMPageFormat format = ComOrvanePZPMPageFormatCreate();
    ComOrvanePZPresettaRef p = ComOrvanePZPresettaCreate(printer, settings, format);
    ComOrvanePZPMRelease(format);
    ComOrvanePZPMRelease(settings);
    ComOrvanePZPMRelease(printer);
    return p;
}

/* The lookup string is temporary and released here. The value comes from a Copy function, so the
   caller owns a reference and must release it. */
static ComOrvanePZSettingValueRef valueNamed(ComOrvanePZSettingRef setting, const char* name) {
    PZStringRef n = PZStringCreateWithCString(name);
    ComOrvanePZSettingValueRef v = ComOrvanePZSettingCopyValueForName(setting, n);
    PZRelease(n);
    return v;
}

/* Unlike valueNamed this uses a Get function: the setting is borrowed from p, must not be
   released, and is used only while p is alive. */
static ComOrvanePZSettingRef settingNamed(ComOrvanePZPresettaRef p, const char* name) {
    PZStringRef n = PZStringCreateWithCString(name);
    ComOrvanePZSettingRef s = ComOrvanePZGetSettingForName(p, n);
    PZRelease(n);
    return s;
}

/* Runs the interface with null references and expects zero, null or an empty rectangle back.
   Functions without a result are simply called; reaching the next line is their check. */
static void nullsGiveZeroAnswers(void) {
    PZSize size;
    PZRect rect;
    PMPrintSettings outSettings = NULL;
    /* Starts as a non-null dummy so that the update call below is seen to clear the out-error,
       even though it fails for want of an object. */
    PZTypeRef error = (PZTypeRef)1;
    CHECK(ComOrvanePZRetain(NULL) == NULL);
    ComOrvanePZRelease(NULL);
    CHECK(ComOrvanePZGetRetainCount(NULL) == 0);
    size = ComOrvanePZGetPZSize(NULL);
    CHECK(size.width == 0 && size.height == 0);
    rect = ComOrvanePZGetPZRect(NULL);
    CHECK(sameRect(rect, 0, 0, 0, 0));
    CHECK(ComOrvanePZIsAvailableForPrinterWithName(NULL) == 0);
    CHECK(ComOrvanePZPresettaCreate(NULL, NULL, NULL) == NULL);
    CHECK(ComOrvanePZCopyPrintSettingsAndPageFormat(NULL, &outSettings, NULL) == 0 && outSettings == NULL);
    CHECK(ComOrvanePZUpdateFromPrintSettingsAndPageFormat(NULL, NULL, NULL, &error) == 0 && error == NULL);
    CHECK(ComOrvanePZGetSupportedSettingNames(NULL) == NULL);
    CHECK(ComOrvanePZGetSettingForName(NULL, NULL) == NULL);
    CHECK(ComOrvanePZCopySupportedSettings(NULL) == NULL);
    CHECK(ComOrvanePZUpdateAlerts(NULL) == 0);
    CHECK(ComOrvanePZCancelAlertsUpdate(NULL) == 0);
    CHECK(ComOrvanePZGetDriverVersion(NULL) == NULL);
    CHECK(ComOrvanePZGetDriverName(NULL) == NULL);
    ComOrvanePZSetShouldChangeSettingCallBack(NULL, NULL, NULL);
    ComOrvanePZSetSettingsDidChangeCallBack(NULL, NULL, NULL);
    ComOrvanePZSetSettingDidNotChangeCallBack(NULL, NULL, NULL);
    CHECK(ComOrvanePZSettingValueCopyName(NULL) == NULL);
    CHECK(ComOrvanePZSettingValueCopyHumanReadableName(NULL) == NULL);
    CHECK(ComOrvanePZSettingValueIsAvailable(NULL) == 0);
    CHECK(ComOrvanePZSettingValueCopyConstraints(NULL) == NULL);
    CHECK(ComOrvanePZSettingValueCopyToolTip(NULL) == NULL);
    CHECK(ComOrvanePZSettingValueCopyKeysOfSupportedAttributes(NULL) == NULL);
    CHECK(ComOrvanePZSettingValueCopyAttributeForKey(NULL, NULL) == NULL);
    CHECK(ComOrvanePZSettingValueCopySupportedAttributes(NULL) == NULL);
    CHECK(ComOrvanePZSettingCopyName(NULL) == NULL);
    CHECK(ComOrvanePZSettingCopyHumanReadableName(NULL) == NULL);
    CHECK(ComOrvanePZSettingGetType(NULL) == 0);
    CHECK(ComOrvanePZSettingCopyConstraints(NULL) == NULL);
    CHECK(ComOrvanePZSettingCopyToolTip(NULL) == NULL);
    CHECK(ComOrvanePZSettingIsApplicable(NULL) == 0);
    CHECK(ComOrvanePZSettingCanBeChanged(NULL) == 0);
    CHECK(ComOrvanePZSettingCopySupportedValues(NULL) == NULL);
    CHECK(ComOrvanePZSettingCopyAvailableValues(NULL) == NULL);
    CHECK(ComOrvanePZSettingCopyValueForName(NULL, NULL) == NULL);
    CHECK(ComOrvanePZSettingCopyValueForDeviceDefinedID(NULL, NULL) == NULL);
    CHECK(ComOrvanePZSettingCopyDefaultValue(NULL) == NULL);
    CHECK(ComOrvanePZSettingCopyValue(NULL) == NULL);
    CHECK(ComOrvanePZSettingSetValue(NULL, NULL) == 0);
    size = ComOrvanePZPaperSourceValueGetMaxSupportedPaperSize(NULL);
    CHECK(size.width == 0 && size.height == 0);
    size = ComOrvanePZPaperSourceValueGetMinSupportedPaperSize(NULL);
    CHECK(size.width == 0 && size.height == 0);
    CHECK(sameRect(ComOrvanePZPaperSourceValueGetSupportedPaperMargins(NULL), 0, 0, 0, 0));
    CHECK(ComOrvanePZPaperSourceValueIsRoll(NULL) == 0);
    CHECK(ComOrvanePZPaperSourceValueCopyApplicablePaperSizes(NULL) == NULL);
    CHECK(ComOrvanePZPaperSourceValueCopyApplicableMediaTypes(NULL) == NULL);
    CHECK(ComOrvanePZMediaTypeValueCopyCategoryName(NULL) == NULL);
    CHECK(ComOrvanePZMediaTypeValueCopyVendorName(NULL) == NULL);
    CHECK(sameRect(ComOrvanePZMediaTypeValueGetMarginsLimitation(NULL), 0, 0, 0, 0));
    CHECK(ComOrvanePZColorSyncProfileValueCopyICCProfileURL(NULL) == NULL);
    CHECK(ComOrvanePZColorSyncProfileValueCopyFactoryProfileURL(NULL) == NULL);
    CHECK(ComOrvanePZColorSyncProfileValueCopyCurrentProfileURL(NULL) == NULL);
    CHECK(sameRect(ComOrvanePZPaperSizeValueGetPaperRect(NULL), 0, 0, 0, 0));
    CHECK(sameRect(ComOrvanePZPaperSizeValueGetPageRect(NULL), 0, 0, 0, 0));
    CHECK(ComOrvanePZPaperSizeValueIsAutoDuplexSupported(NULL) == 0);
    CHECK(ComOrvanePZPaperSizeValueIsManualDuplexSupported(NULL) == 0);
    CHECK(ComOrvanePZPaperSizeValueIsBannerPaper(NULL) == 0);
    CHECK(ComOrvanePZPaperSizeValueIsFullBleedSupported(NULL) == 0);
    CHECK(ComOrvanePZPaperSizeValueIsValid(NULL) == 0);
    CHECK(ComOrvanePZPaperSizeValueIsCustom(NULL) == 0);
    CHECK(ComOrvanePZPMPrinterCreateWithID(NULL) == NULL);
    ComOrvanePZPMRelease(NULL);
}

/* Checks the conversion from origin and size to edges. For x 10, y 20, width 100, height 50 the
   top is y = 20, the left is x = 10, the bottom is 20 + 50 = 70 and the right is 10 + 100 = 110. */
static void geometry(void) {
    PZTypeRef r = rectValue(10, 20, 100, 50);
    CHECK(sameRect(ComOrvanePZGetPZRect(r), 20, 10, 70, 110));
    PZRelease(r);
    /* With zero width and height the far edges equal the near ones, so a negative origin gives -1
       on all four sides and is not clamped to 0. */
    r = rectValue(-1, -1, 0, 0);
    CHECK(sameRect(ComOrvanePZGetPZRect(r), -1, -1, -1, -1));
    PZRelease(r);
    r = rectValue(0, 0, 612, 792);
    CHECK(sameRect(ComOrvanePZGetPZRect(r), 0, 0, 792, 612));
    PZRelease(r);
    CHECK(ComOrvanePZZeroSize.width == 0 && ComOrvanePZZeroRect.right == 0);
    /* Pins the number the framework reports; changing it there means changing it here. */
    CHECK(ComOrvanePZGetFrameworkVersion() == 580);
}

int main(int argc, char** argv) {
    ComOrvanePZPresettaRef p;
    ComOrvanePZSettingRef quality, media, paper;
    ComOrvanePZSettingValueRef draft, synthetic, letter, matte;
    PMPrintSettings settings;
    PZStringRef best;
    PZTypeRef attribute;
    uint32_t settingCount, presettaCount;
    int user = 0, i;
    /* A wrong argument count exits with 2, which keeps a usage error apart from failed checks,
       which exit with 1. */
    if (argc != 2) {
        fprintf(stderr, "usage: CInterface QUEUE\n");
        return 2;
    }
    nullsGiveZeroAnswers();
    geometry();

    p = make(argv[1]);
    CHECK(p != NULL);
    /* Stops here because without an object every later check would fail too and bury the real
       cause. */
    if (!p) return 1;
    /* Baseline taken before any setting or value is fetched. The comparison further down therefore
       also shows that the borrowed settings and the held values matte and letter add no reference
       to the object. */
    presettaCount = ComOrvanePZGetRetainCount(p);
    quality = settingNamed(p, "OVNPrintQuality");
    media = settingNamed(p, "OVNPaperType");
    paper = settingNamed(p, "OVNPaperInfo");
    CHECK(quality && media && paper);
    /* Looking a setting up twice gives the same pointer, so callers may compare settings by
       address. */
    CHECK(settingNamed(p, "OVNPrintQuality") == quality);
    CHECK(ComOrvanePZSettingGetType(quality) == 2);
    /* Both out-pointers may be null; the call still succeeds. */
    CHECK(ComOrvanePZCopyPrintSettingsAndPageFormat(p, NULL, NULL) == 1);

    /* A reference of the wrong kind gets the zero answer. */
    CHECK(ComOrvanePZSettingValueCopyName(quality) == NULL);
    CHECK(ComOrvanePZSettingGetType(p) == 0);
    CHECK(ComOrvanePZGetSettingForName(quality, NULL) == NULL);
    matte = valueNamed(media, "Matte");
    CHECK(matte != NULL);
    CHECK(ComOrvanePZSettingCopyName(matte) == NULL);
    CHECK(sameRect(ComOrvanePZPaperSizeValueGetPaperRect(matte), 0, 0, 0, 0)) /* a media type, not a paper size */;
    CHECK(sameRect(ComOrvanePZMediaTypeValueGetMarginsLimitation(matte), 0, 0, 0, 0));
    letter = valueNamed(paper, "4x6");
    /* The size 4x6 is in inches at 72 points each: the bottom edge is 6 x 72 = 432 and the right
       edge 4 x 72 = 288. */
    CHECK(sameRect(ComOrvanePZPaperSizeValueGetPaperRect(letter), 0, 0, 432, 288));

    /* Copies released: the counts are back at their baseline. */
    settingCount = ComOrvanePZGetRetainCount(quality);
    /* Three rounds, so a reference lost in each round would leave the count three too high. The
       one release function takes arrays, values and strings alike. */
    for (i = 0; i < 3; ++i) {
        PZArrayRef values = ComOrvanePZSettingCopySupportedValues(quality);
        ComOrvanePZSettingValueRef v = ComOrvanePZSettingCopyValue(quality);
        PZStringRef name = ComOrvanePZSettingCopyName(quality);
        PZArrayRef all = ComOrvanePZCopySupportedSettings(p);
        CHECK(values && v && name && all);
        ComOrvanePZRelease(values);
        ComOrvanePZRelease(v);
        ComOrvanePZRelease(name);
        ComOrvanePZRelease(all);
    }
    {
        /* Reads the same rectangle through the generic attribute path. A missing attribute needs
           no check of its own: null converts to an all-zero rectangle, which fails the comparison. */
        PZStringRef key = PZStringCreateWithCString("paperRect");
        attribute = ComOrvanePZSettingValueCopyAttributeForKey(letter, key);
        CHECK(sameRect(ComOrvanePZGetPZRect(attribute), 0, 0, 432, 288));
        ComOrvanePZRelease(attribute);
        PZRelease(key);
    }
    CHECK(ComOrvanePZGetRetainCount(quality) == settingCount);
    CHECK(ComOrvanePZGetRetainCount(p) == presettaCount);

    /* A should-change answer of 2 counts as NO: the PPD forbids synthetic at draft. */
    ComOrvanePZSetShouldChangeSettingCallBack(p, answerTwo, &user);
    draft = valueNamed(quality, "draft");
    synthetic = valueNamed(media, "Synthetic");
    CHECK(draft && synthetic);
    /* Draft has to be set first, since the conflict with Synthetic arises only then. This change
       succeeds although the callback would say no, so it was not asked; the count of 1 below
       belongs to the refused second change. */
    CHECK(ComOrvanePZSettingSetValue(quality, draft) == 1);
    CHECK(ComOrvanePZSettingSetValue(media, synthetic) == 0);
    CHECK(user == 1);

    /* The settings-did-change pair installed twice: the second one stays. */
    ComOrvanePZSetSettingsDidChangeCallBack(p, first, NULL);
    ComOrvanePZSetSettingsDidChangeCallBack(p, second, NULL);
    best = PZStringCreateWithCString("best");
    {
        ComOrvanePZSettingValueRef b = ComOrvanePZSettingCopyValueForName(quality, best);
        /* The quality goes from draft to best, a real change that has to be reported. */
        CHECK(ComOrvanePZSettingSetValue(quality, b) == 1);
        ComOrvanePZRelease(b);
    }
    /* The number of reports is left open; what matters is that they all went to the second
       callback. */
    CHECK(firstCalls == 0 && secondCalls > 0);

    /* Updating without an out-error still updates. */
    settings = ComOrvanePZPMPrintSettingsCreate();
    {
        /* Normal differs from the best set above, so reading normal back proves that the update
           took effect. */
        PZStringRef normal = PZStringCreateWithCString("normal");
        PZPrintSettingsSetValue(settings, "OVNPrintQuality", normal);
        PZRelease(normal);
    }
    /* The page format is null as well, so print settings alone are enough for an update. */
    CHECK(ComOrvanePZUpdateFromPrintSettingsAndPageFormat(p, settings, NULL, NULL) == 1);
    {
        ComOrvanePZSettingValueRef now = ComOrvanePZSettingCopyValue(quality);
        PZStringRef name = ComOrvanePZSettingValueCopyName(now);
        CHECK(name && strcmp(PZStringGetCString(name), "normal") == 0);
        ComOrvanePZRelease(name);
        ComOrvanePZRelease(now);
    }
    /* Everything made or copied above is released, the object last. The settings quality, media
       and paper are borrowed and so are missing from this list. */
    ComOrvanePZPMRelease(settings);
    ComOrvanePZRelease(best);
    ComOrvanePZRelease(draft);
    ComOrvanePZRelease(synthetic);
    ComOrvanePZRelease(letter);
    ComOrvanePZRelease(matte);
    ComOrvanePZRelease(p);

    /* A new object inherits no callbacks of the one before. */
    secondCalls = 0;
    /* The counter was cleared first because the earlier part left it above 0. */
    p = make(argv[1]);
    CHECK(p != NULL);
    if (p) {
        /* Looked up anew, because quality belonged to the object released above. */
        ComOrvanePZSettingRef q = settingNamed(p, "OVNPrintQuality");
        ComOrvanePZSettingValueRef b = valueNamed(q, "best");
        CHECK(ComOrvanePZSettingSetValue(q, b) == 1);
        CHECK(secondCalls == 0);
        ComOrvanePZRelease(b);
        ComOrvanePZRelease(p);
    }
    if (failures == 0) printf("all checks passed\n");
    return failures ? 1 : 0;
}
