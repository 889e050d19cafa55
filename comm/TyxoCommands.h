// The printer's command vocabulary: one line per command wrapper of TyxoBase.
// The list declares, defines and catalogues the wrappers, so the three cannot drift.
#pragma once

// Each form is a macro argument of TYXO_COMMAND_LIST:
//   Q(op, command)            query: reply replaces the caller's text
//   QF(op, command, argument) query with a fixed argument
//   QA(op, command)           query with the caller's argument
//   S(op, command)            setting: the caller's value is the parameter, reply dropped
//   A(op, command)            action: no parameter, reply dropped
//   CQ(op) CS(op) CA(op)      the caller supplies the command text (query, setting, action)
// sendE2 writes the status query itself, once. Commands containing "MI", "ME", "!SA",
// "!SAP n" or "+PRF" get the slow read time-out from the exchange itself.
// The list comes in three runs, which the class declares where their virtual slots go.
#define TYXO_COMMAND_LIST(Q, QF, QA, S, A, CQ, CS, CA) \
    TYXO_COMMAND_LIST_1(Q, QF, QA, S, A, CQ, CS, CA)   \
    TYXO_COMMAND_LIST_2(Q, QF, QA, S, A, CQ, CS, CA)   \
    TYXO_COMMAND_LIST_3(Q, QF, QA, S, A, CQ, CS, CA)

// A line's place in the run is also the wrapper's place among the virtual functions, so inserting
// or moving one shifts those after it, and all code using the class must be rebuilt. Lines are
// joined before comments are removed, so a // comment in here would swallow every entry below it.
// A getter and setter may share a text: getDeviceOem and setDeviceOem both send "+RIBOE", and only
// the setter's value tells them apart. Others do not, as with "%HEAD" and "+HEAD". Actions have no
// parameter slot, so a fixed number sits in the text, as in "!SAP 3".
#define TYXO_COMMAND_LIST_1(Q, QF, QA, S, A, CQ, CS, CA) \
    A(saveData, "SDATA")                                 \
    Q(getRibbonType, "+RIB 0 1")                         \
    Q(getRibbonOem, "!RIBOEM")                           \
    Q(getRibbonPanels, "!RIBLEN")                        \
    Q(getPrinterVersion, "V")                            \
    Q(getDeviceOem, "+RIBOE")                            \
    S(setDeviceOem, "+RIBOE")                            \
    S(setHeadResistance, "!R")                           \
    Q(getHeadResistance, "!R")                           \
    Q(getVendor, "+OEMNAM")                              \
    Q(getMediaVersion, "RIB_VER")                        \
    S(setDeviceModel, "+MODEL")                          \
    S(setDeviceModelName, "+MODNAM")                     \
    S(setOemName, "+OEMNAM")                             \
    Q(getHeadSerialNumber, "%HEAD")                      \
    S(setHeadSerialNumber, "+HEAD")                      \
    Q(getDeviceSerialNumber, "%SERIE")                   \
    S(setDeviceSerialNumber, "+SERIE")                   \
    Q(getNetworkParams, "$WIP")                          \
    Q(getOpParams, "!V")                                 \
    Q(getPrintCount, "!NL")                              \
    Q(getVarnishContrast, "+CV")                         \
    Q(getVarnishCount, "+VV")                            \
    Q(getRibbonBrake, "+BR")                             \
    Q(getSpeedParams, "$V")                              \
    Q(getLineEnd, "+DL")                                 \
    QF(getMagEncoderPresence, "!V", "20")                \
    QF(getMagEncodingFormat, "!V", "22")                 \
    QF(getMagHeadPlacement, "!V", "23")                  \
    Q(getCardCount, "!CC")                               \
    Q(getSensorStates, "VK 115")                         \
    Q(getSensorValues, "!L")                             \
    Q(getHardwareOptions, "+OPTION")                     \
    S(setHardwareOptions, "+OPTION")                     \
    QF(getSmartCardSensor, "SCTEST", "7")                \
    Q(getSmartCardOffset, "+OS")                         \
    S(setSmartCardOffset, "+OS")                         \
    Q(getDeviceStatus, "?STAT")                          \
    A(raisePrinthead, "!M")                              \
    A(lowerPrinthead, "!D")                              \
    A(allSensorCal, "!SA")                               \
    A(colorSensorCal, "!SAP 3")                          \
    A(printSensorCal, "!SAP 1")                          \
    A(magSensorCal, "!SAP 5")                            \
    QA(getMagStartSentinel, "&CSI")                      \
    S(setMagStartSentinel, "&CSI")                       \
    Q(getMagQuietZone, "&CQ")                            \
    S(setMagQuietZone, "&CQ")                            \
    Q(getMagSensorOffset, "&SO")                         \
    S(setMagSensorOffset, "&SO")

// The offset wrappers and moveCard name no command, because the caller passes the text at run
// time. sendE2 names a constant instead of a literal; the declaration macros discard that
// argument, so it has to resolve only where the bodies are generated, after the class is complete.
// The three contact and contactless loading actions share "MS" and are told apart by the number
// inside the text: none, 2 or 4. "MIB" contains "MI", so the time-out rule stated above covers
// synchCard as well as loadCard.
#define TYXO_COMMAND_LIST_2(Q, QF, QA, S, A, CQ, CS, CA) \
    CQ(getXOffset)                                       \
    CS(setXOffset)                                       \
    CQ(getYOffset)                                       \
    CS(setYOffset)                                       \
    CQ(getEXOffset)                                      \
    CS(setECOffset)                                      \
    CA(moveCard)                                         \
    Q(getPreFeedState, "+PRF")                           \
    S(setPreFeedState, "+PRF")                           \
    S(setOCPMessage, "+DISP")                            \
    A(clearOCPMessage, "DMSG")                           \
    Q(getLCDContrast, "+CLCD")                           \
    Q(getLCDBrightness, "+BLCD")                         \
    Q(getCleanCount, "CLNCARD")                          \
    S(setCleanCount, "CLNCARD")                          \
    Q(getCleanParams, "%CLN")                            \
    Q(getATMFeedMode, "ATM")                             \
    S(setATMFeedMode, "ATM")                             \
    A(loadCard, "MI")                                    \
    A(ejectCard, "ME")                                   \
    A(flipCard, "MF")                                    \
    A(synchCard, "MIB")                                  \
    Q(getMonoBias, "+MONO")                              \
    S(setMonoBias, "+MONO")                              \
    A(sendE2, TyxoBase::StatusQuery)                              \
    A(loadContactSmartcard, "MS")                        \
    A(unloadContactSmartcard, "MS 2")                    \
    A(loadContactlessSmartcard, "MS 4")                  \
    A(flushMagRWBuffers, "&R")

// sendCommand takes any text the list has no line for and returns the reply; its form passes an
// empty parameter, so a value must already be part of the text. setMagEncodeType, setMonoSize and
// setHalfPanelOffset have no matching query in the list. resetPrintCount's "!NI" is one letter
// away from the "!NL" with which getPrintCount reads. The last entry carries no backslash: to
// append a line, add one to the present last entry, or the new line falls outside the macro.
#define TYXO_COMMAND_LIST_3(Q, QF, QA, S, A, CQ, CS, CA) \
    Q(getMagCoercivity, "&C")                            \
    S(setMagCoercivity, "&C")                            \
    Q(getMagVerify, "&SVM")                              \
    S(setMagVerify, "&SVM")                              \
    S(setMagEncodeType, "&N")                            \
    S(loadMagTrackBuffer, "&B")                          \
    A(encodeMag, "&E*")                                  \
    Q(getMagEreMode, "&ERE")                             \
    S(setMagEreMode, "&ERE")                             \
    QA(readMagTrack, "&L")                               \
    CA(flushImageBuffer)                                 \
    A(coldReset, "RESET")                                \
    A(warmReset, "R")                                    \
    CQ(sendCommand)                                      \
    Q(getSmartcardSerialNumber, "%SCMSN")                \
    S(setSmartcardSerialNumber, "+SCMSN")                \
    Q(getEmitterPower, "+EP")                            \
    S(setEmitterPower, "+EP")                            \
    A(synchRibbon, "!FR 20")                             \
    A(resetPrintCount, "!NI")                            \
    S(setMonoSize, "MONOSIZ")                            \
    S(setHalfPanelOffset, "HALF")                        \
    Q(getPrintOptimizationMode, "+SPDMOD")               \
    S(setPrintOptimizationMode, "+SPDMOD")

// Declarations of the wrappers, for the body of class TyxoBase (where CommandStatus and
// Error are known).
#define TYXO_DECLARE_Q(op, command) \
    virtual void op(std::string& reply, CommandStatus& status, Error& error, bool closeAfter);
// The fixed argument is no part of the signature, so changing it in the list alters only the
// generated body, not the declaration or its callers.
#define TYXO_DECLARE_QF(op, command, argument) TYXO_DECLARE_Q(op, command)
// The argument comes before the reply. With two modifiable strings a swapped call still compiles,
// and would send the old reply text and overwrite the argument.
#define TYXO_DECLARE_QA(op, command)                                                         \
    virtual void op(const std::string& argument, std::string& reply, CommandStatus& status, \
                    Error& error, bool closeAfter);
// Same parameter types as the CA form, but here the string is the command's parameter, while there
// it is the command itself.
#define TYXO_DECLARE_S(op, command) \
    virtual void op(const std::string& value, CommandStatus& status, Error& error, bool closeAfter);
// The command text is dropped here, so it may be an expression that cannot yet be resolved inside
// the class body.
#define TYXO_DECLARE_A(op, command) virtual void op(CommandStatus& status, Error& error, bool closeAfter);
// Same parameter types as the QA form, yet the first string is the whole command rather than its
// argument.
#define TYXO_DECLARE_CQ(op)                                                                 \
    virtual void op(const std::string& command, std::string& reply, CommandStatus& status, \
                    Error& error, bool closeAfter);
// Command first, value second: both are const strings, so the compiler cannot catch a call that
// exchanges them.
#define TYXO_DECLARE_CS(op)                                                                 \
    virtual void op(const std::string& command, const std::string& value, CommandStatus& status, \
                    Error& error, bool closeAfter);
// There is no string for a value, so a caller writes any number into the command text.
#define TYXO_DECLARE_CA(op) \
    virtual void op(const std::string& command, CommandStatus& status, Error& error, bool closeAfter);

// For use inside the class body, once: a second expansion would redeclare the members, and leaving
// it out would leave their definitions without declarations. This run uses none of the
// caller-supplied forms, but every run takes all eight macros in the same order.
#define TYXO_COMMAND_DECLARATIONS_1                                                 \
    TYXO_COMMAND_LIST_1(TYXO_DECLARE_Q, TYXO_DECLARE_QF, TYXO_DECLARE_QA, TYXO_DECLARE_S, TYXO_DECLARE_A, \
                        TYXO_DECLARE_CQ, TYXO_DECLARE_CS, TYXO_DECLARE_CA)
// Virtual functions that the class declares between two runs come between them in declaration
// order too, so the place of this expansion matters as much as its content.
#define TYXO_COMMAND_DECLARATIONS_2                                                 \
    TYXO_COMMAND_LIST_2(TYXO_DECLARE_Q, TYXO_DECLARE_QF, TYXO_DECLARE_QA, TYXO_DECLARE_S, TYXO_DECLARE_A, \
                        TYXO_DECLARE_CQ, TYXO_DECLARE_CS, TYXO_DECLARE_CA)
// Each declaration brings its own semicolon, so the expansion needs none after it.
#define TYXO_COMMAND_DECLARATIONS_3                                                 \
    TYXO_COMMAND_LIST_3(TYXO_DECLARE_Q, TYXO_DECLARE_QF, TYXO_DECLARE_QA, TYXO_DECLARE_S, TYXO_DECLARE_A, \
                        TYXO_DECLARE_CQ, TYXO_DECLARE_CS, TYXO_DECLARE_CA)

