-- QzStoreModel 2: the current model of the event store file.
CREATE TABLE "QzEventClass" (
  Z_PK INTEGER PRIMARY KEY,
  "eventClassID" TEXT NOT NULL,
  "eventHandler" TEXT,
  "eventSeverity" INTEGER,
  "totalStates" INTEGER,
  "sourceID" TEXT
);
CREATE UNIQUE INDEX "QzEventClass_generic" ON "QzEventClass" ("eventClassID") WHERE "sourceID" IS NULL;
CREATE UNIQUE INDEX "QzEventClass_variant" ON "QzEventClass" ("eventClassID", "sourceID") WHERE "sourceID" IS NOT NULL;

CREATE TABLE "QzEvent" (
  Z_PK INTEGER PRIMARY KEY,
  "eventID" TEXT NOT NULL,
  "eventReadStatus" INTEGER NOT NULL DEFAULT 0,
  "eventTriggerTime" REAL,
  "eventCurrentState" INTEGER NOT NULL DEFAULT 0,
  "eventVersionNumber" INTEGER NOT NULL DEFAULT 0,
  "eventSourceID" TEXT,
  "eventAdditionalInfo" BLOB,
  "eventClass" INTEGER REFERENCES "QzEventClass" (Z_PK)
);
CREATE UNIQUE INDEX "QzEvent_eventID" ON "QzEvent" ("eventID");
CREATE INDEX "QzEvent_source" ON "QzEvent" ("eventSourceID", "eventClass");
CREATE INDEX "QzEvent_class" ON "QzEvent" ("eventClass");
CREATE INDEX "QzEvent_time" ON "QzEvent" ("eventTriggerTime");

CREATE TABLE "QzEventSource" (
  Z_PK INTEGER PRIMARY KEY,
  "sourceID" TEXT NOT NULL,
  "sourceName" TEXT,
  "sourceAlternateName" TEXT,
  "sourceIcon" BLOB,
  "localizedSources" BLOB
);
CREATE UNIQUE INDEX "QzEventSource_sourceID" ON "QzEventSource" ("sourceID");

CREATE TABLE "QzLocalizedSource" (
  Z_PK INTEGER PRIMARY KEY,
  "sourceID" TEXT,
  "language" TEXT,
  "sourceName" TEXT,
  "sourceAlternateName" TEXT
);

CREATE TABLE "QzDestinationApplication" (
  Z_PK INTEGER PRIMARY KEY,
  "path" TEXT NOT NULL,
  "ownerUID" INTEGER
);

CREATE TABLE "QzBlockedEvent" (
  Z_PK INTEGER PRIMARY KEY,
  "blockedEventClassID" TEXT,
  "blockedEventSourceID" TEXT
);
CREATE UNIQUE INDEX "QzBlockedEvent_rule" ON "QzBlockedEvent"
  (coalesce("blockedEventClassID", X''), coalesce("blockedEventSourceID", X''));
