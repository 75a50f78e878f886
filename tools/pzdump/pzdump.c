/* pzdump: the settings of a QX90 print queue through the print-settings library's C
 * interface. "pzdump QUEUE" lists each setting (name, type, current value, available
 * values); "--set NAME=VALUE" sets one first and prints the page format's orientation and
 * paper afterwards. Exit status 0, 1 on failure, 2 for bad usage. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvane/presetta.h"

static const char* typeWord(int32_t type) {
    switch (type) {
    case 1: return "Boolean";
    case 2: return "List";
    case 3: return "Range";
    case 4: return "Text";
    default: return "Unknown";
    }
}

/* A dash stands for a string that has no C form, which keeps the column from being empty. */
static void printString(PZStringRef s) {
    const char* c = PZStringGetCString(s);
    fputs(c ? c : "-", stdout);
}

/* The name is a copy that belongs to this function, so it is released once printed; the value
   itself stays with the caller. */
static void printValueName(ComOrvanePZSettingValueRef value) {
    PZStringRef name = ComOrvanePZSettingValueCopyName(value);
    printString(name);
    ComOrvanePZRelease(name);
}

/* Prints one line of four columns separated by tabs, the last a comma-separated list: a setting
   with values A and B, now at A, ends in "A", tab, "A,B". What the Copy calls return is released
   here, while the setting belongs to the caller. */
static void dumpSetting(ComOrvanePZSettingRef setting) {
    PZStringRef name = ComOrvanePZSettingCopyName(setting);
    ComOrvanePZSettingValueRef current = ComOrvanePZSettingCopyValue(setting);
    PZArrayRef available = ComOrvanePZSettingCopyAvailableValues(setting);
    size_t i, count = PZArrayGetCount(available);
    printString(name);
    printf("\t%s\t", typeWord(ComOrvanePZSettingGetType(setting)));
    if (current) printValueName(current); else fputs("-", stdout);
    fputs("\t", stdout);
    for (i = 0; i < count; ++i) {
        if (i) fputs(",", stdout);
        /* The elements are borrowed from the array and not released one by one, so the array has
           to live until the loop is done. */
        printValueName(PZArrayGetValueAtIndex(available, i));
    }
    fputs("\n", stdout);
    ComOrvanePZRelease(available);
    ComOrvanePZRelease(current);
    ComOrvanePZRelease(name);
}

/* Splits NAME=VALUE and applies it. The result serves as the exit status: 2 if the text has no
   name or no equals sign, 1 if the setting or value is unknown or refused, 0 once it is set. */
static int setOne(ComOrvanePZPresettaRef presetta, const char* assignment) {
    /* The first equals sign divides the text, so A=B=C sets A to "B=C". A= gets through with an
       empty value name, which must then match an available value. */
    const char* equals = strchr(assignment, '=');
    char* name;
    PZStringRef settingName, valueName;
    ComOrvanePZSettingRef setting;
    ComOrvanePZSettingValueRef value = NULL;
    int ok = 0;
    if (!equals || equals == assignment) {
        fprintf(stderr, "pzdump: --set needs NAME=VALUE\n");
        return 2;
    }
    /* The name needs its own terminated copy, since the argument runs on past it. For Size=A4 the
       difference is 4, so 5 bytes are reserved. */
    name = malloc((size_t)(equals - assignment) + 1);
    if (!name) return 1;
    memcpy(name, assignment, (size_t)(equals - assignment));
    name[equals - assignment] = '\0';
    settingName = PZStringCreateWithCString(name);
    valueName = PZStringCreateWithCString(equals + 1);
    setting = ComOrvanePZGetSettingForName(presetta, settingName);
    /* Each step runs only if the one before it succeeded, so one message at most is printed, and
       value stays NULL unless the lookup found something. */
    if (!setting) fprintf(stderr, "pzdump: no setting %s\n", name);
    else if (!(value = ComOrvanePZSettingCopyValueForName(setting, valueName)))
        fprintf(stderr, "pzdump: %s has no available value %s\n", name, equals + 1);
    else if (!ComOrvanePZSettingSetValue(setting, value))
        fprintf(stderr, "pzdump: %s=%s was refused\n", name, equals + 1);
    else
        ok = 1;
    /* All outcomes after the allocation meet here for release. The setting is left out because it
       came from a Get call, which gives no ownership. */
    ComOrvanePZRelease(value);
    ComOrvanePZRelease(valueName);
    ComOrvanePZRelease(settingName);
    free(name);
    return ok ? 0 : 1;
}

static int printPageFormat(ComOrvanePZPresettaRef presetta) {
    PMPageFormat format = NULL;
    PZStringRef paper;
    /* NULL is passed for the print settings because only the page format is wanted. Success
       without a format is treated as a failure too. */
    if (!ComOrvanePZCopyPrintSettingsAndPageFormat(presetta, NULL, &format) || !format) {
        fprintf(stderr, "pzdump: no page format\n");
        return 1;
    }
    paper = PZPageFormatCopyPaperName(format);
    printf("orientation\t%d\npaper\t", PZPageFormatGetOrientation(format));
    printString(paper);
    fputs("\n", stdout);
    ComOrvanePZRelease(paper);
    /* Page formats, like printers and print settings, go back through the PM release function, and
       strings through the general one. */
    ComOrvanePZPMRelease(format);
    return 0;
}

int main(int argc, char** argv) {
    const char* queue = NULL;
    const char* assignment = NULL;
    PMPrinter printer;
    PMPrintSettings settings;
    PMPageFormat format;
    ComOrvanePZPresettaRef presetta;
    PZArrayRef names;
    size_t i, count;
    int status = 0;
    for (i = 1; i < (size_t)argc; ++i) {
        /* The last --set wins. A --set with nothing after it, an unknown option or a second queue
           name reaches the last branch, which clears queue and ends the loop, so the usage text
           follows. */
        if (strcmp(argv[i], "--set") == 0 && i + 1 < (size_t)argc) assignment = argv[++i];
        else if (argv[i][0] != '-' && !queue) queue = argv[i];
        else queue = NULL, i = (size_t)argc;
    }
    if (!queue) {
        fprintf(stderr, "usage: pzdump QUEUE [--set NAME=VALUE]\n");
        return 2;
    }
    printer = ComOrvanePZPMPrinterCreateWithID(queue);
    if (!printer) {
        fprintf(stderr, "pzdump: no print queue %s\n", queue);
        return 1;
    }
    settings = ComOrvanePZPMPrintSettingsCreate();
    format = ComOrvanePZPMPageFormatCreate();
    presetta = ComOrvanePZPresettaCreate(printer, settings, format);
    /* The three inputs are released before the result is tested, so the failure path has nothing
       left to free. From here on the code works through presetta alone. */
    ComOrvanePZPMRelease(format);
    ComOrvanePZPMRelease(settings);
    ComOrvanePZPMRelease(printer);
    if (!presetta) {
        fprintf(stderr, "pzdump: %s has no settings plug-in for this library\n", queue);
        return 1;
    }
    if (assignment) {
        status = setOne(presetta, assignment);
        /* Printed only after a successful change, so the output shows the page format as it is
           with the new value. */
        if (status == 0) status = printPageFormat(presetta);
    } else {
        names = ComOrvanePZGetSupportedSettingNames(presetta);
        count = PZArrayGetCount(names);
        for (i = 0; i < count; ++i) {
            ComOrvanePZSettingRef setting = ComOrvanePZGetSettingForName(presetta, PZArrayGetValueAtIndex(names, i));
            /* A listed name for which no setting is found is skipped. Neither the setting nor the
               name list is released, since both come from Get calls. */
            if (setting) dumpSetting(setting);
        }
    }
    ComOrvanePZRelease(presetta);
    return status;
}
