<?xml version="1.0" encoding="UTF-8"?>
<!-- Original chain of a CFDI 4.0.
     The authority's stylesheet is installed under sat/ beside this file. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="sat/www.sat.gob.mx/sitio_internet/cfd/4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt"/>
</xsl:stylesheet>
