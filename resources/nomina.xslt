<?xml version="1.0" encoding="UTF-8"?>
<!-- Original chain of a payroll receipt, which the sealers of CFDI 4.0 and 3.3
     share: the authority's stylesheets of both versions (each takes in the
     payroll complement's templates) and a root that serves either namespace.
     The authority's stylesheets are installed under sat/ beside this file. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:cfdi33="http://www.sat.gob.mx/cfd/3" xmlns:cfdi40="http://www.sat.gob.mx/cfd/4">
  <xsl:import href="sat/www.sat.gob.mx/sitio_internet/cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt"/>
  <xsl:import href="sat/www.sat.gob.mx/sitio_internet/cfd/4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt"/>
  <xsl:output method="text" version="1.0" encoding="UTF-8" indent="no"/>
  <xsl:template match="/">|<xsl:apply-templates select="/cfdi40:Comprobante|/cfdi33:Comprobante"/>||</xsl:template>
</xsl:stylesheet>
