<?xml version="1.0" encoding="UTF-8"?>
<!-- Original chain of a Retenciones 2.0 document.
     The authority's stylesheet is installed under sat/ beside this file. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="sat/www.sat.gob.mx/esquemas/retencionpago/2/retenciones.xslt"/>
</xsl:stylesheet>
