-- Rows of a store of the previous model; the schema comes from QzStoreModel.sql.
INSERT INTO "QzEventClass" (Z_PK, "eventClassID", "eventHandler", "eventSeverity", "totalStates") VALUES
  (1, 'com.orvane.printer.state.supply.status.lowonink', 'OrvaneSuppliesStatusEventPlugin', 1, 2),
  (2, 'com.orvane.printer.state.devicestatus.outofpaper', 'OrvaneOutOfPaperEventPlugin', 3, 2);
INSERT INTO "QzEvent" (Z_PK, "eventID", "eventReadStatus", "eventTriggerTime", "eventCurrentState", "eventSourceID",
                       "eventClass") VALUES
  (1, '0F6A2C1E-8B7D-4E59-9A3C-5D2B1E4F6A70', 0, 788000000.5, 1, 'SN-QX90-0001', 1),
  (2, '7C3E9B20-1A4D-4F8E-B6C5-2E9D8A7B6C51', 1, 788000100.0, 2, 'SN-QX90-0001', 2);
INSERT INTO "QzEventSource" ("sourceID", "sourceName", "sourceAlternateName") VALUES
  ('SN-QX90-0001', 'QX90', 'Front desk');
INSERT INTO "QzDestinationApplication" ("path") VALUES ('/usr/lib/orvane/Orvane Alerts');
INSERT INTO "QzBlockedEvent" ("blockedEventClassID", "blockedEventSourceID") VALUES
  ('com.orvane.printer.state.supply.status.lowonink', NULL),
  ('com.orvane.printer.state.supply.status.lowonink', NULL);
