/*
 * Fills the demo database with what CFDI 3.2 documents need and adds five payroll receipts. Add
 * runs one SQL script for the addresses, contacts, employees and payroll module, then calls a
 * local function once per receipt. That function inserts the document, then its item rows while it
 * sums them, and last the payroll row with the sums. The receipts refer to the script's employees
 * and module by literal id, so the script has to run first. The ids are collected in a map under
 * the receipt's name, which Add returns.
 */
#include "host/HostDemo32.h"

#include "platform/runtime/Variant.h"

#include <vector>

namespace fiscora {

namespace {

// The updates of entities 5 and 6 and of address detail 1, and the select of invoice B-2002, work
// on rows that HostDemoDocuments::AddSalesDocuments inserts. Run before it, they would match no
// row and raise no error, and the addresses and the depot of B-2002 would simply be absent. Module
// 11 and contacts 3201 and 3202 are repeated as literals in Add, so change them in both places.
const char* kDemo32Data = R"SQL(
-- A 3.2 host's account text for payments without a known account (at least four characters).
UPDATE engDefaultValue SET DefaultValue = 'No Identificado' WHERE DefaultKey = 'MetodoDePagoNoIdentificado';
UPDATE engRefCountry SET CountryName = 'MEXICO', ISO2 = 'MX' WHERE CountryID = 412;
UPDATE engRefCountry SET CountryName = 'ESTADOS UNIDOS', ISO2 = 'US' WHERE CountryID = 840;
UPDATE engRefCountry SET CountryName = 'ESPAÑA', ISO2 = 'ES' WHERE CountryID = 724;

-- What the 3.2 addresses ask beyond what the parties' rows hold (exterior
-- number, municipality, state code), in columns no print of a stamped
-- document reads: the documents stamped before this step print again as they
-- were printed. The city stands as the colonia.
UPDATE orgBusinessEntityMainInfo SET AddressFiscalExtNumber = '100', AddressFiscalMunicipality = 'Pachuca de Soto', AddressFiscalStateProvinceCode = 'HGO'
 WHERE BusinessEntityID = 1;
UPDATE orgBusinessEntityMainInfo SET AddressFiscalExtNumber = '20', AddressFiscalIntNumber = 'B', AddressFiscalMunicipality = 'Centro'
 WHERE BusinessEntityID = 2;
UPDATE orgBusinessEntityMainInfo SET AddressFiscalExtNumber = '5', AddressFiscalMunicipality = 'Monterrey', AddressDeliveryDetailID = 2
 WHERE BusinessEntityID = 4;
UPDATE orgBusinessEntityMainInfo SET AddressFiscalExtNumber = '12', AddressFiscalMunicipality = 'Mazatlán' WHERE BusinessEntityID = 901;
UPDATE orgBusinessEntityMainInfo SET AddressFiscalExtNumber = '100', AddressFiscalMunicipality = 'Austin' WHERE BusinessEntityID = 5;
UPDATE orgBusinessEntityMainInfo SET AddressFiscalExtNumber = '12', AddressFiscalMunicipality = 'Pachuca de Soto'
 WHERE BusinessEntityID = 6;
UPDATE orgBusinessEntityCFD SET RegistroPatronal = 'Y5412345108' WHERE BusinessEntityID = 1;
-- The texts of the 3.2 mails (an invoice to its customer, a payroll receipt
-- to its employee): the company's own, whatever the document's kind. The
-- mail's first line names the document already (a payroll receipt may have
-- no series and folio to fill in).
UPDATE orgBusinessEntityCFD SET EmailSubject = 'Comprobante fiscal de ESCUELA KEMPER URGATE [Serie]-[Folio]',
 EmailBody = '[Cliente]:' || char(13, 10) || 'Le enviamos su comprobante fiscal digital (CFDI) en XML y PDF.'
 || char(13, 10) || char(13, 10) || 'ESCUELA KEMPER URGATE' WHERE BusinessEntityID = 1;

-- The depot's full address, and a customer branch whose address is a fiscal address.
UPDATE orgAddressDetail SET ExtNumber = '200', City = 'Centro', CityCode = '001', Municipality = 'Centro',
 MunicipalityCode = '004', StateProvince = 'Tabasco', StateProvinceCode = 'TAB', CountryID = 412, CountryCode = NULL
 WHERE AddressDetailID = 1;
INSERT INTO orgAddressDetail (AddressDetailID, Street, ExtNumber, City, Municipality, StateProvince, ZipCode, CountryID,
 CountryCode, IsFiscalAddress) VALUES
 (32, 'Av. Constitución', '500', 'Obispado', 'Monterrey', 'Nuevo León', '64060', 412, 'MEX', 1);
INSERT INTO orgDepot (DepotID, DepotName, AddressDetailID) VALUES (32, 'Industrias del Norte, planta Obispado', 32);
INSERT INTO docDocumentExtra (DocumentID, BusinessEntityDepotID)
SELECT DocumentID, 32 FROM docDocument WHERE FolioPrefix = 'B' AND Folio = '2002';

-- Employees, with the addresses their receipts are mailed to.
INSERT INTO orgContact (ContactID, BusinessEntityID, Name, Email, CURP) VALUES
 (3201, 1, 'Laura Méndez Ríos', 'laura.mendez@example.com', 'MERL850312MHGNSR08'),
 (3202, 1, 'Carlos Ortega Vidal', 'carlos.ortega@example.com', 'OEVC790604HHGRDR01');
INSERT INTO orgContactMainInfo (ContactID, Email) VALUES
 (3201, 'laura.mendez@example.com'), (3202, 'carlos.ortega@example.com');

-- The payroll receipts' module: its one print format is the 3.2 template,
-- whose payroll section prints the receipt.
INSERT INTO engModule (ModuleID, ModuleName, ModuleTypeID, DocumentTypeID) VALUES (11, 'Recibos de nómina', 1, 11);
INSERT INTO engModulePrintFormat (ModuleID, FormatName, FileName, FormatIsDefault) VALUES
 (11, 'Recibo de nómina 3.2', 'Template_CFDI_32.html', 1);
INSERT INTO orgEmployee (ContactID, EmployeeNumber, RFC, SocialSecurityNumber, RegimeType, Department, CLABE, BankCode,
 StartDate, SeniorityWeeks, Position, ContractType, WorkdayType, PaymentFrequency, ContributionBaseSalary,
 IntegratedDailySalary, JobRisk, Street, Colonia, Municipality, State, Country, ZipCode) VALUES
 (3201, 'E-001', 'MERL-850312-RT5', '12345678901', 2, 'Administración', '002180700123456789', 2, '2019-03-01 00:00:00',
  265, 'Contadora', 'Base', 'Diurna', 'quincenal', 420.5, 420.5, 1, 'Calle Hidalgo 15', 'Centro', 'Pachuca de Soto',
  'Hidalgo', NULL, '42000'),
 (3202, 'E-002', 'OEVC 790604 HJ2', '98765432109', 2, 'Almacén', '012180001234567897', 12, '2021-08-16 00:00:00',
  120, 'Almacenista', 'Base', 'Mixta', 'quincenal', 300.25, 310.4, 3, 'Av. Revolución 300', 'Periodistas',
  'Pachuca de Soto', 'Hidalgo', 'MEXICO', '42060');
)SQL";

std::string Demo32Id(int32_t n) { return std::to_string(n); }

struct PayrollLine {
    const char* kind;
    const char* type;
    const char* clave;  // nullptr: no key
    const char* text;
    double taxed, exempt, days, hours, amount;
};

} // namespace

std::map<std::string, int32_t> HostDemo32::Add(HostEngine& engine) {
    auto dl = engine.DataLayer();
    auto cn = engine.Data()->Connection();
    cn->RunScript(kDemo32Data);
    std::map<std::string, int32_t> ids;

    // The order of the inserts is fixed by what each needs: the items need the document's id, and
    // the payroll row needs the sums of the items. The issue date comes with its time, while the
    // period's start and end come as plain dates and get midnight appended below.
    auto receipt = [&](const std::string& name, int32_t employee, const std::string& series, const std::string& folio,
                       const std::string& issued, const std::string& paid, const std::string& start,
                       const std::string& end, double days, const std::vector<PayrollLine>& lines) {
        // A receipt has no customer: it goes to its employee (the contact).
        dl->ExecuteNonQuery("INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, "
                            "FolioPrefix, Folio, DateDocument, ContactID, DepotID) VALUES (1, 0, 11, 11, '" + series +
                            "', '" + folio +
                            "', '" + issued + "', " + Demo32Id(employee) + ", 1)");
        // Must be read straight after the document's insert: each item inserted below moves
        // last_insert_rowid on to its own row.
        const int32_t id = CLng(dl->ExecuteScalar("SELECT last_insert_rowid()"));
        double pg = 0, pe = 0, dg = 0, de = 0, disabilities = 0, overtime = 0, isr = 0;
        int n = 0;
        for (const auto& l : lines) {
            const std::string kind = l.kind;
            dl->ExecuteNonQuery(
                "INSERT INTO docPayrollItem (DocumentID, LineNumber, Kind, TypeCode, Clave, Concepto, Taxed, Exempt, Days, "
                "Hours, Amount) VALUES (" + Demo32Id(id) + ", " + std::to_string(++n) + ", '" + kind + "', '" + l.type +
                "', " + (l.clave ? "'" + std::string(l.clave) + "'" : std::string("NULL")) + ", '" + l.text + "', " +
                DoubleToText(l.taxed) + ", " + DoubleToText(l.exempt) + ", " + DoubleToText(l.days) + ", " +
                DoubleToText(l.hours) + ", " + DoubleToText(l.amount) + ")");
            // Perceptions are summed into a taxed and an exempt total. N-2 has 4000 + 150 = 4150
            // taxed and 150 exempt.
            if (kind == "P") { pg += l.taxed; pe += l.exempt; }
            if (kind == "D") {
                dg += l.taxed;
                de += l.exempt;
                // Type 002 is the withheld ISR. It is counted in the deduction totals too, and is
                // kept apart so that it can be taken out of Discount again.
                if (std::string(l.type) == "002") isr += l.taxed + l.exempt;
            }
            if (kind == "I") disabilities += l.amount;
            if (kind == "H") overtime += l.amount;
        }
        // Discount is the deductions without the ISR, which has its own column. For N-1 the
        // deductions are 0 taxed and 150 + 600 = 750 exempt, with an ISR of 600, so Discount is 0
        // + 750 - 600 = 150. Storing 750 there would count the ISR twice for a reader that adds
        // both columns.
        dl->ExecuteNonQuery(
            "INSERT INTO docPayroll (DocumentID, PaymentDate, PeriodStart, PeriodEnd, DaysPaid, PaymentMethod, "
            "PerceptionsTaxed, PerceptionsExempt, DeductionsTaxed, DeductionsExempt, Disabilities, Overtime, Discount, "
            "WithheldISR) VALUES (" + Demo32Id(id) + ", '" + paid + "', '" + start + " 00:00:00', '" + end +
            " 00:00:00', " + DoubleToText(days) + ", 'Transferencia', " + DoubleToText(pg) + ", " + DoubleToText(pe) +
            ", " + DoubleToText(dg) + ", " + DoubleToText(de) + ", " + DoubleToText(disabilities) + ", " +
            DoubleToText(overtime) + ", " + DoubleToText(dg + de - isr) + ", " + DoubleToText(isr) + ")");
        ids[name] = id;
        return id;
    };

    receipt("N-1", 3201, "N", "1", "2024-06-15 18:00:00", "2024-06-15", "2024-06-01", "2024-06-15", 15,
            {{"P", "001", "P001", "Sueldos, salarios", 6000, 0, 0, 0, 0},
             {"P", "002", "P002", "Gratificación anual", 0, 500, 0, 0, 0},
             {"D", "001", "D001", "Seguridad social", 0, 150, 0, 0, 0},
             {"D", "002", "D002", "ISR", 0, 600, 0, 0, 0}});
    // The figures belong together: 15 days of the period less 2 of disability give the 13 days
    // paid, the disability's 300 is also the D006 deduction, and the 300 of double overtime is the
    // 150 taxed plus 150 exempt of perception 019. The totals are summed from the lines, but
    // nothing checks these relations, so change such figures together.
    receipt("N-2", 3202, "N", "2", "2024-06-15 18:05:00", "2024-06-15", "2024-06-01", "2024-06-15", 13,
            {{"P", "001", "P001", "Sueldos, salarios", 4000, 0, 0, 0, 0},
             {"P", "019", nullptr, "Horas extra", 150, 150, 0, 0, 0},
             {"D", "001", "D001", "Seguridad social", 0, 120, 0, 0, 0},
             {"D", "002", "D002", "ISR", 0, 400, 0, 0, 0},
             {"D", "006", "D006", "Descuento por incapacidad", 0, 300, 0, 0, 0},
             {"I", "002", nullptr, "Enfermedad general", 0, 0, 2, 0, 300},
             {"H", "Dobles", nullptr, "Horas extra dobles", 0, 0, 1, 3, 300}});
    receipt("N-4", 3201, "N", "4", "2024-06-30 18:00:00", "2024-06-30", "2024-06-16", "2024-06-30", 15,
            {{"P", "001", "P001", "Sueldos, salarios", 6000, 0, 0, 0, 0},
             {"D", "001", "D001", "Seguridad social", 0, 150, 0, 0, 0},
             {"D", "002", "D002", "ISR", 0, 600, 0, 0, 0}});
    receipt("N-5", 3201, "N", "5", "2024-07-15 18:00:00", "2024-07-15", "2024-07-01", "2024-07-15", 15,
            {{"P", "001", "P001", "Sueldos, salarios", 6000, 0, 0, 0, 0},
             {"D", "001", "D001", "Seguridad social", 0, 150, 0, 0, 0},
             {"D", "002", "D002", "ISR", 0, 600, 0, 0, 0}});
    // Added last although its period is the earliest, so N-3 gets its DocumentID after N-5. Take
    // the ids from the returned map, not from the order of names or dates.
    receipt("N-3", 3202, "N", "3", "2024-05-31 18:00:00", "2024-05-31", "2024-05-16", "2024-05-31", 16,
            {{"P", "001", "P001", "Sueldos, salarios", 4000, 0, 0, 0, 0}, {"D", "002", "D002", "ISR", 0, 400, 0, 0, 0}});
    return ids;
}

} // namespace fiscora
