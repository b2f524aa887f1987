#pragma once
// Room core/cancel/: a stamped document's cancellation, one header a step,
// gathered by this one: the common ground (CancellationCommon over
// CancellationExchange), the signed token (CancellationSigning), the status
// query and what is recorded from the service's word alone
// (CancellationStatus), the request asked (CancellationRequest), the
// company's answers as receiver (CancellationAnswers) and the requests
// suppliers filed that await them (PendingCancellations). It may include
// core/common/ and core/service/; not core/stamp/.
//
// The cancellation-side members of the document classes (4.0 and 3.3), one
// body for every version over a small profile of what differs: where the
// requests go, the token templates, the checkpoint texts, the token wait's
// bound and the few outcome rules a version keeps as its own.
//
// `Doc` has the stamp and cancellation fields both document classes share
// (Emisor_RFC, Receptor_RFC, RespuestaCFDIFolioFiscal,
// RespuestaCFDIFechaCertificacion, DocumentID, FinancialOperationID,
// DocumentType, Action, Total, CFDStatusID, CFDStatusCancelledID,
// CFDCancelApprovalStatusID, CFDCancelRequestedOn, RespuestaDateCancelled,
// RespuestaError) and the members DocumentTypeName() and SignXML(text&).
//
// Beyond the service's own rules, for every version: the key file, its
// password and the key container stay in memory and reach the log masked; a
// token the engine holds for another RFC is never sent for this issuer; only
// StatusId 3 is a cancellation, and so is the service's word that this UUID
// was cancelled before (the answer to a request whose first answer was
// lost) when its status query confirms it. The host records a cancellation's
// state, reason, replacing UUID, approval status and date only from the
// service's word about that UUID (its answer about it, or a status query
// that answered): the run's own reason is what it asks for, and when the
// service's word cannot be had nothing is recorded and the document says its
// request awaits it (AwaitServiceWord). An answer to a request the service
// already holds is learnt from it; nothing is signed without a key container and
// nothing is sent without a signed text; the printed expression's total is the
// authority's; host texts reach the XML escaped; an acknowledgement name that
// would leave its folder is not written.
//
// The steps live one header each (common ground, signing, status and the
// service's word, the request, the answers to requests), this header
// gathers them for the version classes.
#include "core/cancel/CancellationAnswers.h"
#include "core/cancel/CancellationRequest.h"
